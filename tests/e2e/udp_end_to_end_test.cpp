// A host program driving the library through the C interface over UDP on loopback. Runs in a
// private network namespace: it uses the default ports and multicast.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/udp_camera.h"
#include "testsupport/default_ports.h"
#include "testsupport/h264_sample.h"
#include "testsupport/header_fields.h"
#include "testsupport/impairment.h"
#include "testsupport/media_samples.h"
#include "testsupport/start_option_keys.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::e2e {
namespace {

using sim::Datagram;
using sim::StreamConfig;
using sim::StreamSimulator;

// Fixture for one host program: every stream started through startUnicast reports to the single
// recorder host_, so each test reads all kinds of units and reports from that one place.
class UdpEndToEndTest : public LibraryTest {
  protected:
    // A null option leaves every start setting at the library's defaults, which means the default
    // unicast ports that Camera sends to with sim::kUnicastPorts.
    int32_t startUnicast(const char* source, const TamorStartOption* option = nullptr) {
        return Tamor_start(1, 0, nullptr, source, host_.callbacks(), option);
    }
    // Waits for every kind first, so each byte-exact comparison against what the simulators sent
    // sees a complete list rather than a partial one still being filled by callbacks.
    void expectAllKinds(Camera& camera, size_t frames) {
        ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_VIDEO, frames));
        ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_AUDIO, frames));
        ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_META, frames));
        expectDelivered(host_.units(TAMOR_KIND_VIDEO), camera.video().sentFrames());
        expectDelivered(host_.units(TAMOR_KIND_AUDIO), camera.audio().sentFrames());
        expectDelivered(host_.units(TAMOR_KIND_META), camera.meta().sentFrames());
    }

    HostRecorder host_;
};

TEST_F(UdpEndToEndTest, UnicastDeliversEveryKindByteExactWithFecRecovery) {
    const int32_t id = startUnicast("127.0.0.1");
    ASSERT_EQ(id, 1);
    Camera camera("127.0.0.1", sim::kUnicastPorts);
    constexpr int kFrames = 4;
    for (int i = 0; i < kFrames; ++i) {
        // Frame 2 loses one media slice of every block: parity brings each back.
        std::set<int64_t> drop;
        if (i == 2) {
            // Read before frame 2 is sent, so first is the first sequence of that frame. With
            // blocks of ten, first + 3, first + 15 and first + 21 are media slices 3, 5 and 1 of
            // blocks 0, 1 and 2: one loss per block, within the two parity packets each block has.
            const int64_t first = camera.video().nextSeq();  // blocks of 8 + 2 packets
            drop = {first + 3, first + 10 + 5, first + 20 + 1};
        }
        ASSERT_TRUE(camera.sendFrame("127.0.0.1", i, drop));
    }
    expectAllKinds(camera, kFrames);
    // Frame 0 from h264Frame is the IDR, so the first delivered unit must carry that type.
    EXPECT_EQ(host_.units(TAMOR_KIND_VIDEO)[0].frameType, TAMOR_FRAME_IDR);

    TamorVideoFormat video{};
    TamorAudioFormat audio{};
    ASSERT_EQ(Tamor_getVideoFormat(id, &video), 0);
    // The format fields are expected to match what the camera sent: the default picture of
    // h264Frame is 1920 x 1080 at 60 frames/s, and the audio is ADTS at 48000 Hz with two
    // channels.
    EXPECT_EQ(video.mediaFormat, 1);
    EXPECT_EQ(video.width, 1920);
    EXPECT_EQ(video.height, 1080);
    EXPECT_EQ(video.frameRate, 60);
    EXPECT_EQ(video.bitRate, 10'485'760);
    ASSERT_EQ(Tamor_getAudioFormat(id, &audio), 0);
    EXPECT_EQ(audio.mediaFormat, 0x801);
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channel, 2);
    // Writing USB data to this stream is expected to be refused with a conflict, not accepted.
    EXPECT_EQ(Tamor_putUsbData(id, reinterpret_cast<const uint8_t*>("x"), 1),
              TAMOR_RESULT_CONFLICT);
    // The monitors report once a second while packets keep arriving.
    for (int i = kFrames; host_.packetInfoCount(TAMOR_KIND_VIDEO) == 0 && i < 100; ++i) {
        // Frames keep going out, 50 ms apart and at most up to index 99, so the once-a-second
        // monitor has arrivals to report; the loop stops at the first video packet report.
        ASSERT_TRUE(camera.sendFrame("127.0.0.1", i));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(host_.packetInfoCount(TAMOR_KIND_VIDEO), 0);
    EXPECT_EQ(Tamor_stop(id), 0);
}

TEST_F(UdpEndToEndTest, LossBeyondFecCapacityIsReportedExactly) {
    const int32_t id = startUnicast("127.0.0.1");
    ASSERT_GE(id, 0);
    Camera camera("127.0.0.1", sim::kUnicastPorts);
    ASSERT_TRUE(camera.sendFrame("127.0.0.1", 0));
    // Frame 0 is already sent, so first is frame 1's first sequence. Losing media 1, 2 and 4 of
    // block 0 is three losses against two parity packets, which cannot be rebuilt.
    const int64_t first = camera.video().nextSeq();
    const std::set<int64_t> drop = {first + 1, first + 2, first + 4};  // three of block 0
    ASSERT_TRUE(camera.sendFrame("127.0.0.1", 1, drop));
    // Frame 2 follows so that frame 1, beyond its parity's reach, can be closed and delivered.
    ASSERT_TRUE(camera.sendFrame("127.0.0.1", 2));
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_VIDEO, 3));
    std::vector<sim::FrameLoss> losses;
    // One drop set serves every frame: frames 0 and 2 hold none of those sequences, so only frame
    // 1 gets a loss record.
    for (const sim::SentFrame& frame : camera.video().sentFrames()) {
        losses.push_back(sim::assessLoss(frame, drop));
    }
    ASSERT_EQ(losses[1].lostSlices, 3);
    expectDelivered(host_.units(TAMOR_KIND_VIDEO), camera.video().sentFrames(), losses);
    EXPECT_EQ(Tamor_stop(id), 0);
}

TEST_F(UdpEndToEndTest, EncryptedAndAuthenticatedStream) {
    StreamConfig config = videoConfig();
    // Only video uses this config; Camera's audio and metadata simulators keep their plain
    // settings, so only video is checked. setStreamKeys hands the same key, IV and authentication
    // key to the library.
    config.cryptAlgo = 1;
    config.key = sim::patternBytes(16, 77);
    config.iv = {1, 2, 3, 4, 5, 6, 7, 8};
    config.authKey = sim::patternBytes(32, 78);
    TamorStartOption option{};
    sim::setStreamKeys(option, config);
    const int32_t id = startUnicast("127.0.0.1", &option);
    ASSERT_GE(id, 0);
    Camera camera("127.0.0.1", sim::kUnicastPorts, config);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(camera.sendFrame("127.0.0.1", i));
    }
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_VIDEO, 3));
    expectDelivered(host_.units(TAMOR_KIND_VIDEO), camera.video().sentFrames());
    EXPECT_EQ(Tamor_stop(id), 0);
}

// Sequence numbers cross the 31-bit rollover inside the first frame: a slice lost on each side
// of the wrap comes back from parity, and a later loss beyond capacity is reported exactly.
TEST_F(UdpEndToEndTest, SequenceRolloverKeepsFramesAndLossRecordsExact) {
    constexpr int64_t kWrap = int64_t{1} << 31;
    StreamConfig config = videoConfig();
    // With kWrap = 2^31, the block starting at kWrap - 5 holds kWrap - 1 and kWrap as media slices
    // 4 and 5, so the two slices lost in frame 0 sit in one block and two parity packets rebuild
    // both.
    config.firstSeq = kWrap - 25;  // blocks of 8 + 2 start at -25, -15 and -5
    Camera camera("127.0.0.1", sim::kUnicastPorts, config);
    const int32_t id = startUnicast("127.0.0.1");
    ASSERT_EQ(id, 1);
    std::set<int64_t> dropped;
    constexpr int kFrames = 4;
    for (int i = 0; i < kFrames; ++i) {
        std::set<int64_t> drop;
        const int64_t first = camera.video().nextSeq();
        if (i == 0) {
            drop = {kWrap - 1, kWrap};
        } else if (i == 2) {
            // Three media slices of frame 2's first block exceed its two parity packets; frame 3
            // after it lets frame 2 close with three lost slices.
            drop = {first, first + 2, first + 5};
        }
        // Every frame's drops go into one set, so a single pass of assessLoss gives each frame its
        // record.
        dropped.insert(drop.begin(), drop.end());
        ASSERT_TRUE(camera.sendFrame("127.0.0.1", i, drop));
    }
    // Confirms the sequences really went more than a block past the wrap.
    ASSERT_GT(camera.video().nextSeq(), kWrap + 10);
    const auto& sent = camera.video().sentFrames();
    std::vector<sim::FrameLoss> losses;
    for (const auto& frame : sent) {
        losses.push_back(sim::assessLoss(frame, dropped));
    }
    EXPECT_TRUE(losses[0].intact());
    EXPECT_EQ(losses[2].lostSlices, 3);
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_VIDEO, kFrames));
    expectDelivered(host_.units(TAMOR_KIND_VIDEO), sent, losses);
    EXPECT_EQ(Tamor_stop(id), 0);
}

TEST_F(UdpEndToEndTest, SwitchConnectKeepsIdAndCallbacks) {
    const int32_t id = startUnicast("127.0.0.1");
    ASSERT_GE(id, 0);
    Camera first("127.0.0.1", sim::kUnicastPorts);
    ASSERT_TRUE(first.sendFrame("127.0.0.1", 0));
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_VIDEO, 1));

    // A null callback argument on switching keeps the callbacks from the start, so units from the
    // new source still reach host_ under the same id.
    EXPECT_EQ(Tamor_switchConnect(id, 1, 0, nullptr, "127.0.0.2", nullptr), 0);
    Camera second("127.0.0.2", sim::kUnicastPorts);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(second.sendFrame("127.0.0.1", i));
    }
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_VIDEO, 3));
    const auto units = host_.units(TAMOR_KIND_VIDEO);
    EXPECT_EQ(units[1].id, id);
    // The second camera is a fresh simulator, so its frames 0 and 1 become the host's units 1 and
    // 2.
    EXPECT_EQ(units[1].bytes, second.video().sentFrames()[0].data);
    EXPECT_EQ(units[2].bytes, second.video().sentFrames()[1].data);
    // A refused switch leaves the stream as it was; an unknown id is refused.
    EXPECT_EQ(Tamor_switchConnect(id, 1, 0, nullptr, "300.0.0.1", nullptr),
              TAMOR_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Tamor_switchConnect(id + 1, 1, 0, nullptr, "127.0.0.3", nullptr),
              TAMOR_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Tamor_stop(id), 0);
}

TEST_F(UdpEndToEndTest, DownTimeReportsLostReceivingOnce) {
    TamorStartOption option{};
    option.downTimeLimit = 100;  // about 0.1 s
    const int32_t id = startUnicast("127.0.0.1", &option);
    ASSERT_GE(id, 0);
    Camera camera("127.0.0.1", sim::kUnicastPorts);
    ASSERT_TRUE(camera.sendFrame("127.0.0.1", 0));
    ASSERT_TRUE(host_.waitForLostReceiving());
    // Silence goes on; the report is not repeated.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(host_.lostReceivingCount(), 1);
    host_.markStopped();
    EXPECT_EQ(Tamor_stop(id), 0);
    EXPECT_EQ(host_.lateCalls(), 0);
}

TEST_F(UdpEndToEndTest, NoCallbackRunsAfterStopReturned) {
    const int32_t id = startUnicast("127.0.0.1");
    ASSERT_GE(id, 0);
    std::atomic<bool> sending{true};
    // The camera keeps sending, cycling through frame indices 0 to 49, while Tamor_stop runs and
    // for 300 ms after it, so any callback after stop returns would be caught by lateCalls.
    std::jthread camera([&] {
        Camera c("127.0.0.1", sim::kUnicastPorts);
        for (int i = 0; sending.load(); ++i) {
            c.sendFrame("127.0.0.1", i % 50);
        }
    });
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_AUDIO, 3));
    EXPECT_EQ(Tamor_stop(id), 0);
    // Marked only after Tamor_stop has returned, so callbacks made during the stop are not
    // counted.
    host_.markStopped();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sending.store(false);
    camera.join();
    EXPECT_EQ(host_.lateCalls(), 0);
}

TEST_F(UdpEndToEndTest, TwoStreamsAtOnce) {
    TamorStartOption ports{};
    // Separate ports and a separate recorder keep the second stream's data apart from the first
    // one's.
    ports.videoPort = 50001;
    ports.audioPort = 50003;
    ports.metaPort = 50005;
    HostRecorder other;
    const int32_t a = startUnicast("127.0.0.1");
    const int32_t b = Tamor_start(1, 0, nullptr, "127.0.0.2", other.callbacks(), &ports);
    // Ids are handed out in start order, 1 then 2.
    ASSERT_EQ(a, 1);
    ASSERT_EQ(b, 2);
    Camera first("127.0.0.1", sim::kUnicastPorts);
    Camera second("127.0.0.2", {50001, 50003, 50005});
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(first.sendFrame("127.0.0.1", i));
        ASSERT_TRUE(second.sendFrame("127.0.0.1", i));
    }
    expectAllKinds(first, 2);
    ASSERT_TRUE(other.waitForUnits(TAMOR_KIND_VIDEO, 2));
    expectDelivered(other.units(TAMOR_KIND_VIDEO), second.video().sentFrames());
    EXPECT_EQ(other.units(TAMOR_KIND_VIDEO)[0].id, b);
    EXPECT_EQ(Tamor_stop(a), 0);
    EXPECT_EQ(Tamor_stop(b), 0);
}

TEST_F(UdpEndToEndTest, MulticastGroupWithDefaultAddress) {
    // No source address is given here, so the stream joins the default address of group 1; the
    // camera sends to sim::multicastGroupAddress(1) on sim::multicastPorts(1), which must match
    // it.
    const int32_t id = Tamor_start(2, 1, nullptr, nullptr, host_.callbacks(), nullptr);
    ASSERT_GE(id, 0);
    Camera camera("127.0.0.1", sim::multicastPorts(1));
    camera.enableMulticast();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(camera.sendFrame(sim::multicastGroupAddress(1), i));
    }
    expectAllKinds(camera, 3);
    // Starting that group again, now named by its address, is refused while the first stream runs.
    EXPECT_EQ(Tamor_start(2, 2, nullptr, sim::multicastGroupAddress(1).c_str(), host_.callbacks(),
                          nullptr),
              TAMOR_RESULT_ALREADY_STARTED);
    EXPECT_EQ(Tamor_stop(id), 0);
}

}  // namespace
}  // namespace tamor::e2e
