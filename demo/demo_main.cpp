// The demo host: receives a camera's stream through the library's public C interface and prints,
// once a second, what arrived. The camera is a separate program started from here; it streams
// real H.264 video, AAC audio and metadata over loopback with FEC and packet loss. With --trace
// the library records a trace of the stream, written into the current directory at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "demo/camera_process.h"
#include "demo/host_counters.h"
#include "rxlib/include/tamor/tamor_api.h"

namespace {

using tamor::demo::HostCounters;
using tamor::demo::KindTotals;

// The first argument of Tamor_start, selecting unicast reception.
constexpr int32_t kUnicast = 1;
constexpr int32_t kDownTimeLimit = 1000;  // about a second, in units of 2^20 ns

// lossPercent stays text, so once checked it reaches the camera exactly as typed.
struct Options {
    int seconds = 5;
    std::string lossPercent = "2";
    bool trace = false;
};

// --trace is a flag. --seconds and --loss need a value; a trailing option without one, or any
// other option, makes this return false.
bool parseArgs(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--trace") {
            options->trace = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        char* end = nullptr;
        if (arg == "--seconds") {
            const long n = std::strtol(value, &end, 10);
            // Seconds must be a whole number from 1 to 600, so "5s" and "0" both fail.
            if (end == value || *end != '\0' || n < 1 || n > 600) {
                return false;
            }
            options->seconds = static_cast<int>(n);
        } else if (arg == "--loss") {
            const double p = std::strtod(value, &end);
            // This is the same 0 to 100 range the camera accepts, so the value passed on does not
            // make the camera exit with its usage message.
            if (end == value || *end != '\0' || !(p >= 0.0 && p <= 100.0)) {
                return false;
            }
            options->lossPercent = value;
        } else {
            return false;
        }
    }
    return true;
}

// A snapshot of the three kinds; subtracting one snapshot from a later one gives the counts for
// the time between them.
struct Sums {
    KindTotals video;
    KindTotals audio;
    KindTotals meta;

    explicit Sums(const HostCounters& c)
        : video(c.totals(TAMOR_KIND_VIDEO)),
          audio(c.totals(TAMOR_KIND_AUDIO)),
          meta(c.totals(TAMOR_KIND_META)) {}

    int64_t lostSlices() const { return video.lostSlices + audio.lostSlices + meta.lostSlices; }
    int64_t packets() const { return video.packets + audio.packets + meta.packets; }
    int64_t lostPackets() const { return video.lostPackets + audio.lostPackets + meta.lostPackets; }
    int64_t failedRecoveries() const {
        return video.failedRecoveries + audio.failedRecoveries + meta.failedRecoveries;
    }
    // The sum of each kind's latest reported rate, not an average over the interval.
    int64_t bitRate() const { return video.lastBitRate + audio.lastBitRate + meta.lastBitRate; }
};

// The library reports a kind's bit rate once a second, from a second after its first packet.
std::string bitRateText(const Sums& s) {
    // With no packet counted, the library has not yet reported a rate, so the zero sum is not
    // printed as one.
    if (s.packets() == 0) {
        return "not reported yet";
    }
    char text[32];
    // For example, 1234567 bit/s prints as "1.23 Mbit/s".
    std::snprintf(text, sizeof(text), "%.2f Mbit/s", static_cast<double>(s.bitRate()) / 1e6);
    return text;
}

// Counts are differences from before; the FEC ratio and the bit rate are the latest values, not
// differences.
void printSecond(int t, const Sums& now, const Sums& before) {
    std::printf(
        "t=%ds video: %lld frames (%lld with losses), audio: %lld units, meta: %lld, "
        "packets lost: %lld, FEC repair: %.1f%% of video blocks, failed recoveries: %lld, "
        "lost slices: %lld, bit rate %s\n",
        t, static_cast<long long>(now.video.units - before.video.units),
        static_cast<long long>(now.video.unitsWithLoss - before.video.unitsWithLoss),
        static_cast<long long>(now.audio.units - before.audio.units),
        static_cast<long long>(now.meta.units - before.meta.units),
        static_cast<long long>(now.lostPackets() - before.lostPackets()),
        100.0 * now.video.lastFecNeededRatio,
        static_cast<long long>(now.failedRecoveries() - before.failedRecoveries()),
        static_cast<long long>(now.lostSlices() - before.lostSlices()), bitRateText(now).c_str());
}

void printTotals(const Sums& s) {
    std::printf(
        "total: video %lld frames (%lld with losses, %lld lost slices), audio %lld units, "
        "meta %lld records, packets received %lld, lost %lld, failed recoveries %lld\n",
        static_cast<long long>(s.video.units), static_cast<long long>(s.video.unitsWithLoss),
        static_cast<long long>(s.video.lostSlices), static_cast<long long>(s.audio.units),
        static_cast<long long>(s.meta.units), static_cast<long long>(s.packets()),
        static_cast<long long>(s.lostPackets()), static_cast<long long>(s.failedRecoveries()));
}

// Stream descriptions that became known since the last call, printed once each.
struct OnceNotes {
    // Each flag turns true once its note has been printed, and it stays true.
    bool spec = false;
    bool format = false;
    bool lost = false;

    void print(int32_t id, const HostCounters& counters) {
        const tamor::demo::StreamSpec s = counters.spec(TAMOR_KIND_VIDEO);
        if (!spec && s.seen) {
            spec = true;
            std::printf("video stream: %d parity packets per FEC block, %s, %s\n", s.parityPackets,
                        s.cryptAlgo != 0 ? "encrypted" : "not encrypted",
                        s.authenticated ? "authenticated" : "not authenticated");
        }
        TamorVideoFormat video{};
        TamorAudioFormat audio{};
        // Both formats must be known, with a nonzero width and sample rate, before the note
        // prints; until then the check is repeated every second.
        if (!format && Tamor_getVideoFormat(id, &video) == 0 && video.width > 0 &&
            Tamor_getAudioFormat(id, &audio) == 0 && audio.sampleRate > 0) {
            format = true;
            std::printf(
                "formats: video %dx%d, nominal %d fps (format %d), audio %d Hz, %d channels\n",
                video.width, video.height, video.frameRate, video.mediaFormat, audio.sampleRate,
                audio.channel);
        }
        // Set by the common lost-reception callback; main sets downTimeLimit to about a second.
        if (!lost && counters.streamLost()) {
            lost = true;
            std::printf("stream lost: nothing received for about a second\n");
        }
    }
};

// The trace file the library wrote into the current directory: the newest one.
std::string newestTraceFile() {
    namespace fs = std::filesystem;
    // Because ec is passed, a directory that cannot be read yields no entries; with no matching
    // file the result is an empty string.
    std::error_code ec;
    fs::path newest;
    fs::file_time_type newestTime;
    for (const auto& entry : fs::directory_iterator(fs::current_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("tamorlib_trace_") && entry.path().extension() == ".dat") {
            const auto time = entry.last_write_time(ec);
            // The first match is taken whatever its time. A later match replaces it only when it
            // was written later; on a tie the earlier one stays.
            if (newest.empty() || time > newestTime) {
                newest = entry.path();
                newestTime = time;
            }
        }
    }
    return newest.string();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArgs(argc, argv, &options)) {
        std::fprintf(stderr, "usage: tamor_demo [--seconds N] [--loss PERCENT] [--trace]\n");
        return 2;
    }
    // From here on, every exit calls Tamor_finalizeLib. The receiver starts before the camera, so
    // the camera's first datagrams find it listening.
    int32_t rc = Tamor_initializeLib();
    if (rc != 0) {
        std::fprintf(stderr, "demo: Tamor_initializeLib failed: %d\n", rc);
        return 1;
    }

    if (options.trace) {
        rc = Tamor_startTrace(0, false);  // the default record count, not a ring
        if (rc != 0) {
            std::fprintf(stderr, "demo: Tamor_startTrace failed: %d\n", rc);
            Tamor_finalizeLib();
            return 1;
        }
    }

    HostCounters counters;
    TamorStartOption option{};  // default ports, no keys
    // Sets how long without data before the stream is reported lost: about a second here.
    option.downTimeLimit = kDownTimeLimit;
    // A negative id is an error code; otherwise the id names this stream in the later calls.
    const int32_t id =
        Tamor_start(kUnicast, 0, nullptr, "127.0.0.1", counters.callbacks(), &option);
    if (id < 0) {
        std::fprintf(stderr, "demo: Tamor_start failed: %d\n", id);
        Tamor_finalizeLib();
        return 1;
    }
    std::printf("demo: receiving stream %d from 127.0.0.1 for %d s\n", id, options.seconds);
    std::fflush(stdout);

    tamor::demo::CameraProcess camera;
    bool ok =
        camera.start(tamor::demo::cameraProgramPath(),
                     {"--seconds", std::to_string(options.seconds), "--loss", options.lossPercent});
    // When the camera cannot start, the loop is skipped, but the stream is still stopped and the
    // library finalized, and the run fails.
    if (ok) {
        const auto start = std::chrono::steady_clock::now();
        OnceNotes notes;
        // The baseline for the first second's differences.
        Sums before(counters);
        for (int t = 1; t <= options.seconds; ++t) {
            // Absolute wake-up times keep the t-th report at t seconds after start, whatever
            // printing costs.
            std::this_thread::sleep_until(start + std::chrono::seconds(t));
            const Sums now(counters);
            printSecond(t, now, before);
            notes.print(id, counters);
            std::fflush(stdout);
            before = now;
        }
        // The camera should end by itself after the same number of seconds. It gets 5 s more;
        // after that it is terminated, which shows here as -1.
        const int cameraStatus = camera.wait(std::chrono::seconds(5));
        if (cameraStatus != 0) {
            std::fprintf(stderr, "demo: the camera failed (%d)\n", cameraStatus);
            ok = false;
        }
        // Let the last datagrams through the pipeline.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Also reached when the camera never started.
    rc = Tamor_stop(id);
    if (rc != 0) {
        std::fprintf(stderr, "demo: Tamor_stop failed: %d\n", rc);
        ok = false;
    }
    if (options.trace) {
        // Runs only after Tamor_stop. The file name is found afterwards by scanning the current
        // directory.
        rc = Tamor_finishTrace();
        if (rc != 0) {
            std::fprintf(stderr, "demo: Tamor_finishTrace failed: %d\n", rc);
            ok = false;
        } else {
            std::printf("demo: trace written to %s\n", newestTraceFile().c_str());
        }
    }
    rc = Tamor_finalizeLib();
    if (rc != 0) {
        std::fprintf(stderr, "demo: Tamor_finalizeLib failed: %d\n", rc);
        ok = false;
    }
    // The counters live in this object, so they can still be read after the library is finalized.
    const Sums totals(counters);
    printTotals(totals);
    // Without a single video frame the run fails, even when every call succeeded.
    if (totals.video.units == 0) {
        std::fprintf(stderr, "demo: no video frame arrived\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
