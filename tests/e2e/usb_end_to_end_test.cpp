// A host program driving the library through the C interface with USB bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/e2e_support.h"
#include "testsupport/h264_sample.h"
#include "testsupport/header_fields.h"
#include "testsupport/impairment.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/usb_byte_stream.h"

namespace tamor::e2e {
namespace {

using sim::Datagram;
using sim::StreamConfig;
using sim::StreamSimulator;

// One call to each entry point other than Tamor_initializeLib, built fresh on each call so the
// test can run the whole set before initialising and again after finalising; the arguments matter
// little, since only the answer -1 is checked.
std::vector<std::function<int32_t()>> everyEntry() {
    return {
        [] { return Tamor_finalizeLib(); },
        [] { return Tamor_start(3, 0, nullptr, nullptr, nullptr, nullptr); },
        [] { return Tamor_stop(1); },
        [] { return Tamor_switchConnect(1, 3, 0, nullptr, nullptr, nullptr); },
        [] { return Tamor_putUsbData(1, nullptr, 0); },
        [] { return Tamor_getVideoFormat(1, nullptr); },
        [] { return Tamor_getAudioFormat(1, nullptr); },
        [] { return Tamor_updateSettings(); },
        [] { return Tamor_startTrace(0, false); },
        [] { return Tamor_finishTrace(); },
        [] { return Tamor_registerCallbackHook(1, nullptr); },
    };
}

TEST(UsbEndToEndTest, EntriesAnswerMinusOneOutsideInitialisation) {
    for (const auto& entry : everyEntry()) {
        EXPECT_EQ(entry(), -1);
    }
    // Initialise and finalise both answer 0; the loop after them then requires the finalised
    // library to behave like one never initialised, so a second Tamor_finalizeLib also answers -1.
    ASSERT_EQ(Tamor_initializeLib(), 0);
    ASSERT_EQ(Tamor_finalizeLib(), 0);
    for (const auto& entry : everyEntry()) {
        EXPECT_EQ(entry(), -1);
    }
}

// The three kinds of one camera: H.264 video with FEC, AAC audio and metadata without.
struct Camera {
    // Eight media and two parity packets per FEC block: the loss test relies on one lost packet
    // per block being rebuilt and on three lost in one block being beyond repair.
    StreamSimulator video{[] {
        StreamConfig c;
        c.ptype = sim::kPtypeH264;
        c.fecMediaPerBlock = 8;
        c.fecParity = 2;
        return c;
    }()};
    // Audio and metadata leave the FEC fields at their defaults and go without parity.
    StreamSimulator audio{[] {
        StreamConfig c;
        c.ptype = sim::kPtypeAudio;
        return c;
    }()};
    StreamSimulator meta{[] {
        StreamConfig c;
        c.ptype = sim::kPtypeMeta;
        return c;
    }()};

    // Video frame i: an IDR first, then reference frames, several FEC blocks each.
    std::vector<Datagram> videoFrame(int i) {
        // The second argument becomes the unit's pts, as the live-view test checks with the same
        // pattern; 30000-byte slices make each frame span several FEC blocks.
        return video.sendFrame(sim::makeH264StreamFrame(i, {.sliceBytes = 30000}), 1000 * i,
                               900 * i);
    }
    std::vector<Datagram> audioFrame(int i) {
        // Offsets of 1 and 2 give the audio and metadata frames of step i times distinct from the
        // video frame's; the ADTS frame's 48000 Hz and 2 channels are what Tamor_getAudioFormat
        // must later report.
        return audio.sendFrame(sim::makeAdtsFrame(48000, 2, 300), 1000 * i + 1, 1000 * i + 1);
    }
    std::vector<Datagram> metaFrame(int i) {
        // 700 pattern bytes seeded by i, so each metadata frame differs and a swap between frames
        // would fail the byte comparison.
        return meta.sendFrame(sim::patternBytes(700, static_cast<uint32_t>(i)), 1000 * i + 2,
                              1000 * i + 2);
    }
};

class UsbStreamTest : public LibraryTest {
  protected:
    // Starts a stream of kind 3 with no address, the kind these tests feed through
    // Tamor_putUsbData; the result is the stream id (1 for the first stream) or a result code.
    int32_t startUsb() { return Tamor_start(3, 0, nullptr, nullptr, host_.callbacks(), nullptr); }

    // Chunk sizes depend only on the seed, so frame and header boundaries fall at arbitrary but
    // reproducible places; every put must answer 0.
    void feed(int32_t id, const sim::UsbByteStream& usb, uint64_t seed) {
        for (const auto& chunk : usb.randomChunks(seed, 20000)) {
            ASSERT_EQ(Tamor_putUsbData(id, chunk.data(), static_cast<int32_t>(chunk.size())), 0);
        }
    }

    HostRecorder host_;
    // The simulators keep their state across frames, and their sentFrames() are what
    // expectDelivered compares the host's units against.
    Camera camera_;
};

TEST_F(UsbStreamTest, VideoAudioAndMetadataArriveByteExact) {
    const int32_t id = startUsb();
    ASSERT_EQ(id, 1);
    sim::UsbByteStream usb;
    constexpr int kFrames = 5;
    for (int i = 0; i < kFrames; ++i) {
        usb.append(camera_.videoFrame(i));
        usb.append(camera_.audioFrame(i));
        usb.append(camera_.metaFrame(i));
    }
    usb.appendTerminator();
    feed(id, usb, 11);
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_VIDEO, kFrames));
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_AUDIO, kFrames));
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_META, kFrames));
    expectDelivered(host_.units(TAMOR_KIND_VIDEO), camera_.video.sentFrames());
    expectDelivered(host_.units(TAMOR_KIND_AUDIO), camera_.audio.sentFrames());
    expectDelivered(host_.units(TAMOR_KIND_META), camera_.meta.sentFrames());
    // videoFrame(0) starts with an IDR, so the first delivered video unit must carry that frame
    // type.
    EXPECT_EQ(host_.units(TAMOR_KIND_VIDEO)[0].frameType, TAMOR_FRAME_IDR);

    TamorVideoFormat video{};
    TamorAudioFormat audio{};
    EXPECT_EQ(Tamor_getVideoFormat(id, &video), 0);
    EXPECT_EQ(video.mediaFormat, 1);
    EXPECT_EQ(video.width, 640);
    EXPECT_EQ(video.height, 480);
    EXPECT_EQ(Tamor_getAudioFormat(id, &audio), 0);
    EXPECT_EQ(audio.mediaFormat, 0x801);
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channel, 2);
    // A null out pointer and an id that was never started (id + 1) are both refused as invalid
    // arguments.
    EXPECT_EQ(Tamor_getVideoFormat(id, nullptr), TAMOR_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Tamor_getVideoFormat(id + 1, &video), TAMOR_RESULT_INVALID_ARGUMENT);

    // The host is marked stopped before Tamor_stop so that lateCalls() can be expected to stay at
    // 0 once stop has returned.
    host_.markStopped();
    EXPECT_EQ(Tamor_stop(id), 0);
    EXPECT_EQ(host_.lateCalls(), 0);
}

TEST_F(UsbStreamTest, LossesWithinFecCapacityComeBackAndBeyondItAreReported) {
    const int32_t id = startUsb();
    ASSERT_GE(id, 0);
    // Frame 1 loses one packet per block (recovered); frame 2 loses three media slices of its
    // first block, more than its two parity packets.
    std::vector<Datagram> frames[3];
    for (int i = 0; i < 3; ++i) {
        frames[i] = camera_.videoFrame(i);
    }
    const auto& sent = camera_.video.sentFrames();
    std::set<int64_t> dropped;
    // The second packet of each of frame 1's blocks: one loss per block, within its two parity
    // packets.
    for (const sim::SentBlock& b : sent[1].blocks) {
        dropped.insert(b.firstSeq + 1);
    }
    const int64_t b2 = sent[2].blocks[0].firstSeq;
    // Positions 0, 2 and 5 of frame 2's first block, all media slices since the eight media come
    // first; three exceed its two parity packets.
    dropped.insert({b2, b2 + 2, b2 + 5});
    sim::UsbByteStream usb;
    for (const auto& frame : frames) {
        std::vector<Datagram> kept;
        for (const Datagram& d : frame) {
            // Packets are dropped by full sequence number, the same value assessLoss matches
            // against below.
            if (!dropped.count(d.fullSeq)) {
                kept.push_back(d);
            }
        }
        usb.append(kept);
    }
    usb.appendTerminator();
    feed(id, usb, 5);
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_VIDEO, 3));
    std::vector<sim::FrameLoss> losses;
    for (const auto& frame : sent) {
        losses.push_back(sim::assessLoss(frame, dropped));
    }
    EXPECT_TRUE(losses[1].intact());
    // Only the three dropped slices count as lost, not the block's eight media slices.
    EXPECT_EQ(losses[2].lostSlices, 3);
    expectDelivered(host_.units(TAMOR_KIND_VIDEO), sent, losses);
}

// Reads the whole fixture file; a missing file gives an empty vector, which the size check in the
// test catches.
std::vector<uint8_t> readJpegFixture(const std::string& name) {
    std::ifstream in(TAMOR_FIXTURES_DIR "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Live view: each frame's JPEG reaches the video callback and its focal-frame record the
// metadata callback, both byte-exact, also when FEC had to bring a slice back.
TEST_F(UsbStreamTest, LiveViewDeliversTheJpegAndItsFocalFrameRecord) {
    // Four media and one parity per block, so the single slice erased below is within what parity
    // can rebuild.
    StreamSimulator liveView{[] {
        StreamConfig c;
        c.ptype = sim::kPtypeLiveView;
        c.fecMediaPerBlock = 4;
        c.fecParity = 1;
        return c;
    }()};
    const std::vector<uint8_t> jpeg = readJpegFixture("baseline_640x480.jpg");
    ASSERT_GT(jpeg.size(), 4000U);  // several slices, two FEC blocks
    const int32_t id = startUsb();
    ASSERT_EQ(id, 1);
    constexpr int kFrames = 3;
    std::vector<std::vector<uint8_t>> focal;
    sim::UsbByteStream usb;
    for (int i = 0; i < kFrames; ++i) {
        // Records of 96, 97 and 98 bytes with a different pattern each, so records of different
        // frames cannot be mistaken for one another.
        focal.push_back(sim::patternBytes(96 + i, static_cast<uint32_t>(i)));
        std::vector<Datagram> packets =
            liveView.sendFrame(sim::makeLiveViewFrame(jpeg, focal.back()), 1000 * i, 900 * i);
        if (i == 1) {
            // Frame 1 only; packets[1] is the second packet of that frame's first block.
            packets.erase(packets.begin() + 1);  // one media slice of the first block
        }
        usb.append(packets);
    }
    usb.appendTerminator();
    feed(id, usb, 17);
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_VIDEO, kFrames));
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_META, kFrames));
    const auto pictures = host_.units(TAMOR_KIND_VIDEO);
    const auto records = host_.units(TAMOR_KIND_META);
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pictures[i].bytes, jpeg);
        // The second sendFrame argument becomes the picture's pts, while the record below carries
        // pts, dts and format 0.
        EXPECT_EQ(pictures[i].pts, 1000 * i);
        EXPECT_EQ(pictures[i].format, 3);
        EXPECT_EQ(pictures[i].frameType, TAMOR_FRAME_NONE);
        EXPECT_FALSE(pictures[i].lost.has_value());
        EXPECT_EQ(records[i].bytes, focal[i]);
        EXPECT_EQ(records[i].pts, 0);
        EXPECT_EQ(records[i].dts, 0);
        EXPECT_EQ(records[i].format, 0);
        EXPECT_FALSE(records[i].lost.has_value());
    }
    TamorVideoFormat video{};
    ASSERT_EQ(Tamor_getVideoFormat(id, &video), 0);
    // Live view reports mediaFormat 3, against 1 for the H.264 camera, with the fixture JPEG's 640
    // by 480 size.
    EXPECT_EQ(video.mediaFormat, 3);
    EXPECT_EQ(video.width, 640);
    EXPECT_EQ(video.height, 480);
    EXPECT_EQ(Tamor_stop(id), 0);
}

TEST_F(UsbStreamTest, AStoppedUsbStreamStartsAgainInItsSlot) {
    ASSERT_EQ(startUsb(), 1);
    // A second USB start while stream 1 runs is already started; a kind 1 start with an address
    // conflicts with it.
    EXPECT_EQ(startUsb(), TAMOR_RESULT_ALREADY_STARTED);
    EXPECT_EQ(Tamor_start(1, 0, nullptr, "127.0.0.1", host_.callbacks(), nullptr),
              TAMOR_RESULT_CONFLICT);
    EXPECT_EQ(Tamor_stop(1), 0);
    EXPECT_EQ(startUsb(), 2);
    const uint8_t byte = 0;
    // A null pointer with a length and a zero length with a valid pointer are both invalid.
    EXPECT_EQ(Tamor_putUsbData(2, nullptr, 1), TAMOR_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(Tamor_putUsbData(2, &byte, 0), TAMOR_RESULT_INVALID_ARGUMENT);
    // Stream 2 was started with callbacks, so registering a hook on it conflicts.
    EXPECT_EQ(Tamor_registerCallbackHook(2, host_.callbacks()), TAMOR_RESULT_CONFLICT);
}

// Inside its video callback the host asks for the format and feeds the next USB bytes; stopping
// its own stream or finalising the library there would wait for the callback and is refused.
TEST_F(UsbStreamTest, CallsInsideADataCallbackWorkUnlessTheyWouldWaitForIt) {
    const int32_t id = startUsb();
    sim::UsbByteStream usb;
    usb.append(camera_.videoFrame(0));
    usb.appendTerminator();
    // Frame 1's bytes, fed from inside the callback for frame 0; the second unit can only arrive
    // if that put is accepted.
    sim::UsbByteStream next;
    next.append(camera_.videoFrame(1));
    next.appendTerminator();
    std::vector<int32_t> codes;
    TamorVideoFormat format{};
    // The handler runs once, for the next video unit; the four expected codes follow its call
    // order: stop refused, format 0, finalise refused, put 0.
    host_.onNextUnit(TAMOR_KIND_VIDEO, [&](int32_t streamId) {
        codes.push_back(Tamor_stop(streamId));
        codes.push_back(Tamor_getVideoFormat(streamId, &format));
        codes.push_back(Tamor_finalizeLib());
        codes.push_back(Tamor_putUsbData(streamId, next.bytes().data(),
                                         static_cast<int32_t>(next.bytes().size())));
    });
    feed(id, usb, 3);
    ASSERT_TRUE(host_.waitForUnits(TAMOR_KIND_VIDEO, 2));
    EXPECT_EQ(codes, (std::vector<int32_t>{TAMOR_RESULT_REFUSED_IN_CALLBACK, 0,
                                           TAMOR_RESULT_REFUSED_IN_CALLBACK, 0}));
    EXPECT_EQ(format.mediaFormat, 1);
    EXPECT_GT(format.width, 0);
    expectDelivered(host_.units(TAMOR_KIND_VIDEO), camera_.video.sentFrames());
    EXPECT_EQ(Tamor_stop(id), 0);
}

}  // namespace
}  // namespace tamor::e2e
