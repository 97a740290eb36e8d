/*
 * Runs end-to-end tests of a receiver container: each test starts the container, feeds it packets
 * from stream simulators, and checks what the recording host receives. The packets go either over
 * loopback UDP or as a chunked USB byte stream. Camera bundles one simulator per media kind, so
 * its sentFrames() serve as the expected output, and expectDelivered compares the host's units
 * against them one by one. Every container call goes through onVi so that it runs on the
 * "Tamor-VI" worker. SetUp creates the container there, and TearDown stops it if still in use,
 * destroys it and ends the worker. Delivery is asynchronous, so tests wait with host.waitUntil
 * before stopping and before checking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "rxlib/container/rx_container.h"
#include "rxlib/data/result_code.h"
#include "rxlib/intake/packet_dispatcher.h"
#include "rxlib/utils/worker_utils.h"
#include "streamrecv_pf/streamrecv_pf.h"
#include "tests/container/receiver_test_support.h"
#include "testsupport/default_ports.h"
#include "testsupport/h264_sample.h"
#include "testsupport/impairment.h"
#include "testsupport/loss_assessment.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"
#include "testsupport/usb_byte_stream.h"

namespace tamor::test {
namespace {

// Kind numbers that select host.units() per media kind and that each delivered unit's kind field
// must equal.
constexpr int32_t VIDEO = 1;
constexpr int32_t AUDIO = 2;
constexpr int32_t META = 3;
const std::string LOOPBACK = "127.0.0.1";
constexpr sim::StreamPorts PORTS = sim::kUnicastPorts;

// Points all three media ports at loopback for a unicast start; downTimeLimit defaults to 0, and
// the stream-lost tests pass 100.
StartParamRef unicastParam(int32_t downTimeLimit = 0) {
    auto p = std::make_shared<StartParam>();
    p->connectType = StartParam::UNICAST;
    p->address = LOOPBACK;
    p->option.videoPort = PORTS.video;
    p->option.audioPort = PORTS.audio;
    p->option.metaPort = PORTS.meta;
    p->option.downTimeLimit = downTimeLimit;
    return p;
}

// The camera side: one simulator per kind, frames numbered from 0.
struct Camera {
    sim::StreamSimulator video;
    sim::StreamSimulator audio;
    sim::StreamSimulator meta;

    static sim::StreamConfig config(uint8_t ptype, int32_t media, int32_t parity) {
        sim::StreamConfig c;
        c.ptype = ptype;
        c.fecMediaPerBlock = media;
        c.fecParity = parity;
        return c;
    }
    // Only video gets FEC by default, as blocks of 8 media and 2 parity packets; audio and meta
    // are built with 0 and 0.
    explicit Camera(bool videoFec = true)
        : video(config(sim::kPtypeH264, videoFec ? 8 : 0, videoFec ? 2 : 0)),
          audio(config(sim::kPtypeAudio, 0, 0)),
          meta(config(sim::kPtypeMeta, 0, 0)) {}

    // Frame 0 is an IDR and later frames are reference frames, with the seed varying the content.
    // pts is 3000*i and dts one less, so frame 2 has pts 6000 and dts 5999, and a swap of the two
    // would be caught. sendFrame also appends to sentFrames, which the checks read back.
    std::vector<sim::Datagram> videoFrame(int i, size_t sliceBytes) {
        sim::H264Sample s;
        s.type = i == 0 ? sim::H264Sample::Type::Idr : sim::H264Sample::Type::Reference;
        s.sliceBytes = sliceBytes;
        s.seed = static_cast<uint32_t>(i);
        return video.sendFrame(sim::makeH264Frame(s), 3000 * i, 3000 * i - 1);
    }
    // Audio frame length cycles with i % 1000, so frame 3 gives 103; pts and dts are equal.
    std::vector<sim::Datagram> audioFrame(int i) {
        return audio.sendFrame(sim::makeAdtsFrame(48000, 2, 100 + i % 1000), 1000 * i, 1000 * i);
    }
    // Meta payload is 200 + i % 1000 pattern bytes seeded by i, so frame 0 is 200 bytes long.
    std::vector<sim::Datagram> metaFrame(int i) {
        return meta.sendFrame(sim::patternBytes(200 + i % 1000, i), 500 * i, 500 * i);
    }
};

// Requires one unit per sent frame, in sending order, byte-exact, with matching timestamps and no
// loss record. ASSERT_EQ on the sizes returns early, so the loop never indexes past units.
void expectDelivered(const std::vector<HostUnit>& units, const sim::StreamSimulator& sim,
                     int32_t kind, int32_t format) {
    const auto& frames = sim.sentFrames();
    ASSERT_EQ(units.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(units[i].data, frames[i].data);
        EXPECT_EQ(units[i].pts, frames[i].pts);
        EXPECT_EQ(units[i].dts, frames[i].dts);
        EXPECT_EQ(units[i].kind, kind);
        EXPECT_EQ(units[i].format, format);
        EXPECT_FALSE(units[i].lost.has_value());
    }
}

class ContainerStreamTest : public ::testing::Test {
  protected:
    // Runs f on the interface worker and returns its result; the tests drive the container only
    // through this.
    template <class F>
    auto onVi(F&& f) {
        return WorkerUtils::runOnWorker(*vi, f);
    }
    // Runs once for the whole suite: pf_rs_setup must return 0 before any container is created,
    // and the packet connector is installed a single time.
    static void SetUpTestSuite() {
        ASSERT_EQ(pf_rs_setup(), 0);
        PacketDispatcher::installConnector();
    }
    void SetUp() override {
        vi = Worker::start("Tamor-VI");
        container = onVi([&] { return RxContainer::create(0, vi); });
    }
    // Stops only a container still in use, so tests that already stopped skip it, then destroys it
    // on the worker. The container is released before the worker is ended.
    void TearDown() override {
        onVi([&] {
            if (container->inUse()) {
                container->stop(false);
            }
            return container->destroy();
        });
        container.reset();
        vi->end();
    }
    // Passes the fixture's info, so host callbacks land in RecordingHost.
    int32_t start(int32_t id, StartParamRef param) {
        return onVi([&] { return container->start(id, param, &info); });
    }
    int32_t stop() {
        return onVi([&] { return container->stop(false); });
    }
    void send(uint16_t port, const std::vector<sim::Datagram>& packets) {
        ASSERT_EQ(sender.sendAll(LOOPBACK, port, packets), 0);
    }

    WorkerHandle vi;
    std::shared_ptr<RxContainer> container;
    RecordingHost host;
    // Declared after host, so host is already constructed when its callback record is taken.
    const ::TamorCallbackInfo info = host.callbackInfo();
    sim::UdpSender sender{LOOPBACK};
};

// FEC block of 8 media + 2 parity; drops per frame (positions in block 0):
//   frame 1: M1            -> recovered
//   frame 2: M0 P0         -> recovered (at capacity)
//   frame 3: M2 M3 M4      -> beyond capacity: delivered with the loss record
TEST_F(ContainerStreamTest, UnicastFramesArriveByteExactWithExactLossRecords) {
    ASSERT_EQ(start(11, unicastParam()), 0);
    Camera camera;
    // Drop positions per frame index, as in the table above; frames 0 and 4 go out whole.
    const std::vector<std::vector<int>> drops = {{}, {1}, {0, 8}, {2, 3, 4}, {}};
    std::set<int64_t> lost;
    for (int i = 0; i < static_cast<int>(drops.size()); ++i) {
        // Slice sizes grow by 1000 bytes per frame, from 9000 for frame 0 to 13000 for frame 4.
        auto packets = camera.videoFrame(i, 9000 + 1000 * i);
        const auto& frame = camera.video.sentFrames().back();
        std::set<int64_t> dropSeqs;
        for (int pos : drops[i]) {
            // Positions are offsets into the frame's first FEC block, so position 8 is the first
            // parity packet (P0 in the table).
            dropSeqs.insert(frame.blocks[0].firstSeq + pos);
        }
        sim::Impairment faults({.dropSeqs = dropSeqs});
        send(PORTS.video, faults.apply(packets));
        // Collects every dropped sequence number; assessLoss later decides, per frame, which drops
        // FEC could not repair.
        lost.insert(dropSeqs.begin(), dropSeqs.end());
        send(PORTS.audio, camera.audioFrame(i));
        send(PORTS.meta, camera.metaFrame(i));
    }
    const size_t n = drops.size();
    // Stops only after at least n units of every kind arrived, so the stop cannot cut off a
    // pending delivery.
    ASSERT_TRUE(host.waitUntil([&] {
        return host.units(VIDEO).size() >= n && host.units(AUDIO).size() >= n &&
               host.units(META).size() >= n;
    }));
    ASSERT_EQ(stop(), 0);

    const auto video = host.units(VIDEO);
    ASSERT_EQ(video.size(), n);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const sim::SentFrame& frame = camera.video.sentFrames()[i];
        const sim::FrameLoss loss = sim::assessLoss(frame, lost);
        EXPECT_EQ(video[i].pts, frame.pts);
        EXPECT_EQ(video[i].format, 1);
        // Video is delivered on the video receiver worker of container index 0.
        EXPECT_EQ(video[i].thread, "Tamor-RVv-0");
        if (loss.intact()) {
            EXPECT_EQ(video[i].data, frame.data);
            EXPECT_FALSE(video[i].lost.has_value());
        } else {
            // An unrecoverable frame arrives with its lost units zeroed, plus a record of total
            // and lost slices.
            EXPECT_EQ(video[i].data, sim::withLostUnitsZeroed(frame, loss));
            ASSERT_TRUE(video[i].lost.has_value());
            EXPECT_EQ(video[i].lost->totalSlices, loss.totalSlices);
            EXPECT_EQ(video[i].lost->lostSlices, loss.lostSlices);
        }
    }
    // The IDR frame sent first is reported with frame type 1.
    EXPECT_EQ(video[0].frameType, 1);
    expectDelivered(host.units(AUDIO), camera.audio, AUDIO, 0x801);
    expectDelivered(host.units(META), camera.meta, META, 0x40);
}

TEST_F(ContainerStreamTest, FormatsAreProbedFromTheFirstFrames) {
    ASSERT_EQ(start(12, unicastParam()), 0);
    Camera camera;
    send(PORTS.video, camera.videoFrame(0, 4000));
    send(PORTS.audio, camera.audioFrame(0));
    ASSERT_TRUE(
        host.waitUntil([&] { return !host.units(VIDEO).empty() && !host.units(AUDIO).empty(); }));
    ::TamorVideoFormat v{};
    ::TamorAudioFormat a{};
    // Read only after units of both kinds arrived, since the formats are probed from the first
    // frames.
    container->getVideoFormat([&](const ::TamorVideoFormat& f) {
        v = f;
        return 0;
    });
    container->getAudioFormat([&](const ::TamorAudioFormat& f) {
        a = f;
        return 0;
    });
    EXPECT_EQ(v.mediaFormat, 1);
    // Expected values come from the H.264 sample made by makeH264Frame and the ADTS frame built
    // with 48000 and 2.
    EXPECT_EQ(v.width, 640);
    EXPECT_EQ(v.height, 480);
    EXPECT_EQ(v.frameRate, 30);
    EXPECT_EQ(v.bitRate, 10'485'760);
    EXPECT_EQ(a.mediaFormat, 0x801);
    EXPECT_EQ(a.sampleRate, 48000);
    EXPECT_EQ(a.channel, 2);
}

// All three kinds fall silent: the host hears of it once, from the interface worker.
TEST_F(ContainerStreamTest, StreamLostComesOnceAfterDownTime) {
    ASSERT_EQ(start(13, unicastParam(100)), 0);  // about 105 ms
    Camera camera;
    for (int i = 0; i < 3; ++i) {
        send(PORTS.video, camera.videoFrame(i, 3000));
        send(PORTS.audio, camera.audioFrame(i));
        send(PORTS.meta, camera.metaFrame(i));
    }
    // Waits for the first lost report, then drains vi so that any second report already queued
    // would be visible.
    ASSERT_TRUE(host.waitUntil([&] { return !host.lostIds().empty(); }));
    drain(*vi);
    EXPECT_EQ(host.lostIds(), (std::vector<int32_t>{13}));
    ASSERT_EQ(stop(), 0);
    // Stopping and draining again must not add another report for 13.
    drain(*vi);
    EXPECT_EQ(host.lostIds(), (std::vector<int32_t>{13}));
}

// The camera keeps sending while the stream stops under a slow host: every delivery happens
// before the stop returns, none after.
TEST_F(ContainerStreamTest, NoHostCallbackRunsAfterStopReturned) {
    ASSERT_EQ(start(14, unicastParam()), 0);
    // Each data callback takes 1 ms, so deliveries back up while the camera thread keeps sending.
    host.dataDelayUs = 1000;
    std::atomic<bool> sending{true};
    std::thread camera([&] {
        Camera c;
        for (int i = 0; sending; ++i) {
            sender.sendAll(LOOPBACK, PORTS.video, c.videoFrame(i, 6000));
            sender.sendAll(LOOPBACK, PORTS.audio, c.audioFrame(i));
            sender.sendAll(LOOPBACK, PORTS.meta, c.metaFrame(i));
            std::this_thread::sleep_for(3ms);  // a frame rate the slow host can follow
        }
    });
    // Also waits for video packet info, so monitor reports are flowing as well when the stop is
    // issued.
    ASSERT_TRUE(host.waitUntil([&] {
        return host.units(VIDEO).size() >= 5 && host.units(AUDIO).size() >= 5 &&
               !host.packetInfos(VIDEO).empty();
    }));
    EXPECT_EQ(stop(), 0);
    // Set only after stop returned, so callsAfterStop counts calls that start later.
    host.stopped = true;
    std::this_thread::sleep_for(1500ms);  // a monitor second and more traffic
    sending = false;
    camera.join();
    EXPECT_EQ(host.callsAfterStop.load(), 0);
}

TEST_F(ContainerStreamTest, UsbStreamDeliversEveryKindByteExact) {
    ASSERT_EQ(start(15, usbParam()), 0);
    sim::StreamConfig v;
    v.ptype = sim::kPtypeH264;
    sim::StreamConfig a;
    a.ptype = sim::kPtypeAudio;
    sim::StreamConfig m;
    m.ptype = sim::kPtypeMeta;
    sim::StreamSimulator video(v), audio(a), meta(m);
    sim::UsbByteStream usb;
    // Video slices range from 150000 bytes down to 10, both larger and smaller than the 20000
    // passed to randomChunks.
    const size_t sizes[] = {150'000, 2'000, 70'000, 65'472, 10};
    for (int i = 0; i < 5; ++i) {
        sim::H264Sample s;
        s.type = i == 0 ? sim::H264Sample::Type::Idr : sim::H264Sample::Type::NonReference;
        s.sliceBytes = sizes[i];
        s.seed = static_cast<uint32_t>(i);
        usb.append(video.sendFrame(sim::makeH264Frame(s), 100 * i, 100 * i));
        usb.append(audio.sendFrame(sim::makeAdtsFrame(44100, 1, 50 + i), 10 * i, 10 * i));
        usb.append(meta.sendFrame(sim::patternBytes(64 + i, i), 7 * i, 7 * i));
    }
    // Appended after the last frame.
    usb.appendTerminator();
    for (const auto& chunk : usb.randomChunks(42, 20'000)) {
        // Each chunk is fed on the interface worker in order, and each call must return 0.
        ASSERT_EQ(onVi([&] {
                      return container->putUsbData(chunk.data(),
                                                   static_cast<int32_t>(chunk.size()));
                  }),
                  0);
    }
    ASSERT_TRUE(host.waitUntil([&] {
        return host.units(VIDEO).size() >= 5 && host.units(AUDIO).size() >= 5 &&
               host.units(META).size() >= 5;
    }));
    ASSERT_EQ(stop(), 0);
    expectDelivered(host.units(VIDEO), video, VIDEO, 1);
    expectDelivered(host.units(AUDIO), audio, AUDIO, 0x801);
    expectDelivered(host.units(META), meta, META, 0x40);
}

TEST_F(ContainerStreamTest, UsbDataForAUdpStreamIsRefused) {
    ASSERT_EQ(start(16, unicastParam()), 0);
    const uint8_t byte = 0;
    // A stream started for UDP rejects USB bytes with kConflict.
    EXPECT_EQ(onVi([&] { return container->putUsbData(&byte, 1); }), ResultCode::kConflict);
}

// Video alone: its own down time is the stream's.
TEST_F(ContainerStreamTest, VideoOnlyStreamIsLostWhenVideoFallsSilent) {
    auto param = std::make_shared<StartParam>(*unicastParam(100));
    // Port -1 for audio and meta leaves video as the only kind the stream watches.
    param->option.audioPort = -1;
    param->option.metaPort = -1;
    ASSERT_EQ(start(17, param), 0);
    Camera camera;
    send(PORTS.video, camera.videoFrame(0, 3000));
    ASSERT_TRUE(host.waitUntil([&] { return !host.lostIds().empty(); }));
    ASSERT_EQ(stop(), 0);
    EXPECT_EQ(host.lostIds(), (std::vector<int32_t>{17}));
    // The single video frame still reached the host before the loss report.
    EXPECT_EQ(host.units(VIDEO).size(), 1U);
}

}  // namespace
}  // namespace tamor::test
