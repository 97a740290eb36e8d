package com.qalo.tamor.rxlib.test;

import com.qalo.tamor.rxlib.TamorAudioFormat;
import com.qalo.tamor.rxlib.TamorInterface;
import com.qalo.tamor.rxlib.TamorVideoFormat;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.lang.ref.WeakReference;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.function.BooleanSupplier;

/**
 * Drives libstreamrecv through the Java binding in a real VM (run with -Xcheck:jni). Arguments:
 * the stream feeder executable and a scratch directory. Exits non-zero when a check fails.
 */
public final class JniBindingTest {
    private static final int USB = TamorInterface.CONNECT_USB;
    private static final int UNICAST = TamorInterface.CONNECT_UNICAST;
    private static final int VIDEO_PORT = 50000;
    private static final int AUDIO_PORT = 50002;
    private static final int META_PORT = 50004;
    private static final int DOWN_TIME = 1500; // units of 2^20 ns, about 1.6 s

    private static int failures;
    private static String feeder;
    private static Path scratch;

    private JniBindingTest() {}

    /** The seven callbacks of one start, one recorder each. */
    private static final class Callbacks {
        final Recorder video = new Recorder();
        final Recorder audio = new Recorder();
        final Recorder meta = new Recorder();
        final Recorder common = new Recorder();
        final Recorder videoDebug = new Recorder();
        final Recorder audioDebug = new Recorder();
        final Recorder metaDebug = new Recorder();

        List<WeakReference<Recorder>> weak() {
            List<WeakReference<Recorder>> refs = new ArrayList<>();
            for (Recorder r : new Recorder[] {video, audio, meta, common, videoDebug, audioDebug,
                    metaDebug}) {
                refs.add(new WeakReference<>(r));
            }
            return refs;
        }

        int start(int connectType, String address, int videoPort, int audioPort, int metaPort) {
            return TamorInterface.start(connectType, 0, null, address, video, audio, meta, common,
                    videoDebug, audioDebug, metaDebug, videoPort, audioPort, metaPort, DOWN_TIME,
                    null, null, null);
        }
    }

    private static void check(boolean condition, String what) {
        if (condition) {
            System.out.println("ok   " + what);
        } else {
            failures++;
            System.out.println("FAIL " + what);
        }
    }

    private static void checkCode(int actual, int expected, String what) {
        check(actual == expected, what + " (got " + actual + ", want " + expected + ")");
    }

    private static boolean waitFor(BooleanSupplier condition) throws InterruptedException {
        for (int i = 0; i < 300 && !condition.getAsBoolean(); i++) {
            Thread.sleep(50);
        }
        return condition.getAsBoolean();
    }

    /** True once the VM has collected every referent (the library dropped its references). */
    private static boolean collected(List<WeakReference<Recorder>> refs)
            throws InterruptedException {
        for (int i = 0; i < 100; i++) {
            System.gc();
            if (refs.stream().allMatch(r -> r.get() == null)) {
                return true;
            }
            Thread.sleep(20);
        }
        return false;
    }

    private static boolean onlyThreads(Recorder r, String prefix) {
        return !r.threads.isEmpty() && r.threads.stream().allMatch(n -> n.startsWith(prefix));
    }

    private static String runFeeder(String... args) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(feeder);
        command.addAll(List.of(args));
        Process p = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT)
                .start();
        String out;
        try (BufferedReader reader = new BufferedReader(
                new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            out = reader.lines().reduce("", (a, b) -> a + b);
        }
        checkCode(p.waitFor(), 0, "feeder " + String.join(" ", args));
        return out;
    }

    private static void beforeInitialisation() {
        byte[] bytes = new byte[16];
        TamorVideoFormat video = new TamorVideoFormat();
        TamorAudioFormat audio = new TamorAudioFormat();
        Recorder r = new Recorder();
        checkCode(TamorInterface.putUsbData(1, null, 4), -7, "putUsbData null array");
        checkCode(TamorInterface.putUsbData(1, bytes, 16), -1, "putUsbData before init");
        checkCode(TamorInterface.putUsbData(1, bytes, 17), -7, "putUsbData size past array");
        checkCode(TamorInterface.start(USB, 0, null, null, r, r, r, null, null, null, null, 0, 0,
                0, 0, null, null, null), -1, "start before init");
        checkCode(TamorInterface.stop(1), -1, "stop before init");
        checkCode(TamorInterface.switchConnect(1, USB, 0, null, null, 0, 0, 0, 0, null, null,
                null), -1, "switchConnect before init");
        checkCode(TamorInterface.getVideoFormat(1, video), -1, "getVideoFormat before init");
        checkCode(TamorInterface.getAudioFormat(1, audio), -1, "getAudioFormat before init");
        checkCode(TamorInterface.startTrace(16, false), -1, "startTrace before init");
        checkCode(TamorInterface.finishTrace(), -1, "finishTrace before init");
        checkCode(TamorInterface.updateSettings(), -1, "updateSettings before init");
        checkCode(TamorInterface.finalizeLib(), -1, "finalizeLib before init");
    }

    private static void refusedStarts() throws InterruptedException {
        check(collected(refuseStarts()), "refused starts keep no reference");
    }

    private static List<WeakReference<Recorder>> refuseStarts() {
        Callbacks bad = new Callbacks();
        checkCode(bad.start(0, null, 0, 0, 0), -7, "start with connectType 0");
        checkCode(bad.start(4, null, 0, 0, 0), -7, "start with connectType 4");
        checkCode(TamorInterface.start(USB, 0, null, null, bad.video, null, bad.meta, null, null,
                null, null, 0, 0, 0, 0, null, null, null), -7, "start with audioCb null");
        return bad.weak();
    }

    private static List<WeakReference<Recorder>> failStartsNextTo() {
        Callbacks twin = new Callbacks();
        checkCode(twin.start(USB, null, 0, 0, 0), -9, "second start with the same parameters");
        checkCode(twin.start(UNICAST, "127.0.0.1", VIDEO_PORT, -1, -1), -8,
                "UDP start next to a USB stream");
        return twin.weak();
    }

    private static int feedUsb(int id) throws IOException, InterruptedException {
        Path file = scratch.resolve("usb_stream.bin");
        runFeeder("usb", file.toString());
        byte[] all = Files.readAllBytes(file);
        byte[] chunk = new byte[8192];
        int result = 0;
        for (int at = 0; at < all.length && result == 0; at += 4096) {
            int size = Math.min(4096, all.length - at);
            System.arraycopy(all, at, chunk, 0, size);
            result = TamorInterface.putUsbData(id, chunk, size);
            Thread.sleep(15);
        }
        return result;
    }

    private static void usbStream() throws IOException, InterruptedException {
        check(collected(runUsbStream()), "stopping releases every reference of the USB stream");
    }

    private static List<WeakReference<Recorder>> runUsbStream()
            throws IOException, InterruptedException {
        Callbacks cb = new Callbacks();
        int id = cb.start(USB, null, 0, 0, 0);
        check(id >= 0, "USB start gives a stream id (" + id + ")");

        check(collected(failStartsNextTo()), "failed starts release every reference");

        checkCode(TamorInterface.putUsbData(id, new byte[8], 9), -7, "putUsbData size past array");
        FormatProbe inVideo = new FormatProbe();
        FormatProbe inAudio = new FormatProbe();
        cb.video.inside = inVideo;
        cb.audio.inside = inAudio;
        checkCode(feedUsb(id), 0, "USB bytes accepted");

        check(waitFor(() -> cb.video.units.get() >= 30 && cb.audio.units.get() >= 30
                && cb.meta.units.get() >= 30), "video, audio and metadata units arrive ("
                + cb.video.units + ", " + cb.audio.units + ", " + cb.meta.units + ")");
        check(cb.video.idrUnits.get() >= 1, "the IDR frame is typed");
        check(waitFor(() -> cb.video.lossRecords.get() >= 1), "a loss record arrives");
        check(waitFor(() -> cb.videoDebug.packetInfos.get() >= 1
                && cb.audioDebug.packetInfos.get() >= 1 && cb.metaDebug.packetInfos.get() >= 1),
                "statistics arrive for every kind");
        check(waitFor(() -> cb.common.lostReceiving.get() >= 1), "stream lost is reported");
        for (Recorder r : new Recorder[] {cb.video, cb.audio, cb.meta, cb.videoDebug}) {
            checkCode(r.badUnits.get(), 0, "well-formed records");
        }
        check(onlyThreads(cb.video, "Tamor-RVv-") && onlyThreads(cb.videoDebug, "Tamor-RVv-"),
                "video callbacks on the video receiver worker " + cb.video.threads
                        + cb.videoDebug.threads);
        check(onlyThreads(cb.audio, "Tamor-RVa-") && onlyThreads(cb.audioDebug, "Tamor-RVa-"),
                "audio callbacks on the audio receiver worker " + cb.audio.threads);
        check(onlyThreads(cb.meta, "Tamor-RVm-") && onlyThreads(cb.metaDebug, "Tamor-RVm-"),
                "metadata callbacks on the metadata receiver worker " + cb.meta.threads);
        check(onlyThreads(cb.common, "Tamor-VI"), "stream lost on the interface worker "
                + cb.common.threads);

        TamorVideoFormat video = new TamorVideoFormat();
        checkCode(TamorInterface.getVideoFormat(id, video), 0, "getVideoFormat");
        check(video.mediaFormat == 1 && video.width == 640 && video.height == 480
                && video.frameRate == 30 && video.bitRate > 0, "video format filled ("
                + video.mediaFormat + " " + video.width + "x" + video.height + "@"
                + video.frameRate + " " + video.bitRate + ")");
        TamorAudioFormat audio = new TamorAudioFormat();
        checkCode(TamorInterface.getAudioFormat(id, audio), 0, "getAudioFormat");
        check(audio.mediaFormat == 0x801 && audio.sampleRate == 48000 && audio.channel == 2
                && audio.bitRate > 0, "audio format filled (" + audio.mediaFormat + " "
                + audio.sampleRate + " " + audio.channel + " " + audio.bitRate + ")");
        for (FormatProbe probe : new FormatProbe[] {inVideo, inAudio}) {
            check(probe.queries.get() >= 30 && probe.failures.get() == 0,
                    "format queries inside the callbacks answer (" + probe.queries + " asked, "
                            + probe.failures + " failed)");
            check(probe.video != null && probe.video.width == 640 && probe.video.height == 480
                    && probe.audio != null && probe.audio.sampleRate == 48000
                    && probe.audio.channel == 2, "inside a callback the stream's formats");
        }
        cb.video.inside = null;
        cb.audio.inside = null;
        checkCode(TamorInterface.getVideoFormat(id, null), -7, "getVideoFormat null record");
        checkCode(TamorInterface.getVideoFormat(id + 1000, video), -7, "getVideoFormat bad id");

        checkCode(TamorInterface.stop(id), 0, "stop the USB stream");
        checkCode(TamorInterface.stop(id), -7, "stop it again");
        return cb.weak();
    }

    private static void udpStream() throws IOException, InterruptedException {
        check(collected(runUdpStream()), "stopping releases every reference of the UDP stream");
    }

    private static List<WeakReference<Recorder>> runUdpStream()
            throws IOException, InterruptedException {
        Callbacks cb = new Callbacks();
        int id = cb.start(UNICAST, "127.0.0.1", VIDEO_PORT, AUDIO_PORT, META_PORT);
        check(id >= 0, "UDP start gives a stream id (" + id + ")");
        String first = runFeeder("udp", Integer.toString(VIDEO_PORT), "0", "0", "40");
        check(waitFor(() -> cb.video.units.get() >= 35), "UDP video frames arrive ("
                + cb.video.units + ")");
        check(waitFor(() -> cb.video.lossRecords.get() >= 1), "UDP loss record arrives");
        check(waitFor(() -> cb.videoDebug.packetInfos.get() >= 1), "UDP statistics arrive");
        check(waitFor(() -> cb.videoDebug.packetSpecs.get() >= 1), "UDP packet layout arrives");
        check(onlyThreads(cb.video, "Tamor-RVv-") && onlyThreads(cb.videoDebug, "Tamor-RVv-"),
                "UDP callbacks on the video receiver worker " + cb.video.threads);

        // From here the C hook takes the units: Java sees none of them.
        checkCode(HookProbe.register(id), 0, "register a C hook on the Java stream");
        int javaUnits = cb.video.units.get();
        String nextSeq = first.replaceAll(".*nextSeq=(\\d+).*", "$1");
        runFeeder("udp", Integer.toString(VIDEO_PORT), nextSeq, "40", "20");
        check(waitFor(() -> HookProbe.units() >= 15), "the C hook receives the frames ("
                + HookProbe.units() + ")");
        checkCode(HookProbe.kind(), 1, "the hook's records carry the video kind");
        checkCode(cb.video.units.get(), javaUnits, "no unit reaches Java after the hook");

        checkCode(TamorInterface.stop(id), 0, "stop the UDP stream");
        return cb.weak();
    }

    private static List<WeakReference<Recorder>> startAndLeave() {
        Callbacks cb = new Callbacks();
        int id = cb.start(USB, null, 0, 0, 0);
        check(id >= 0, "a stream left running for finalisation (" + id + ")");
        return cb.weak();
    }

    private static void leftToFinalise() throws InterruptedException {
        List<WeakReference<Recorder>> refs = startAndLeave();
        checkCode(TamorInterface.finalizeLib(), 0, "finalizeLib");
        check(collected(refs), "finalising releases the references of a running stream");
        List<String> left = new ArrayList<>();
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            if (t.getName().startsWith("Tamor-")) {
                left.add(t.getName());
            }
        }
        check(left.isEmpty(), "no library thread is left " + left);
        checkCode(TamorInterface.stop(1), -1, "stop after finalisation");
    }

    public static void main(String[] args) throws Exception {
        feeder = args[0];
        scratch = Files.createDirectories(Path.of(args[1]));
        beforeInitialisation();
        checkCode(TamorInterface.initializeLib(), 0, "initializeLib");
        checkCode(TamorInterface.initializeLib(), 0, "initializeLib again");
        refusedStarts();
        usbStream();
        udpStream();
        leftToFinalise();
        if (failures != 0) {
            System.out.println(failures + " check(s) failed");
            System.exit(1);
        }
        System.out.println("all checks passed");
        // Returning lets the VM end normally: it waits for every attached thread.
    }
}
