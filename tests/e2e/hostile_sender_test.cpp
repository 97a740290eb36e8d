// A hostile sender on the ports of an authenticated stream: datagrams with valid-looking headers
// and a wrong or missing tag must change nothing the host sees. The same genuine stream is
// received twice, once alone and once with forged datagrams woven in, and both runs must agree
// on every unit, loss record, packet spec, format and loss count.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/e2e_support.h"
#include "testsupport/default_ports.h"
#include "testsupport/h264_sample.h"
#include "testsupport/media_samples.h"
#include "testsupport/start_option_keys.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::e2e {
namespace {

using sim::Datagram;
using sim::StreamConfig;
using sim::StreamSimulator;

constexpr int kFrames = 6;
constexpr const char* kCamera = "127.0.0.1";

StreamConfig protectedConfig(uint8_t ptype, bool fec, uint32_t authSeed = 78) {
    StreamConfig c;
    c.ptype = ptype;
    if (fec) {
        c.fecMediaPerBlock = 8;
        c.fecParity = 2;
    } else {
        c.noFecDatagramSize = 1400;
    }
    c.cryptAlgo = 1;
    c.key = sim::patternBytes(16, 77);
    c.iv = {1, 2, 3, 4, 5, 6, 7, 8};
    c.authKey = sim::patternBytes(32, authSeed);
    return c;
}

// Sealed with another authentication key: every tag is wrong.
StreamConfig forgedConfig(uint8_t ptype, bool fec) {
    return protectedConfig(ptype, fec, 99);
}

std::vector<uint8_t> h264Frame(int i) {
    return sim::makeH264StreamFrame(i, {.width = 1280, .height = 720, .sliceBytes = 12000});
}

std::vector<uint8_t> audioFrame() {
    return sim::makeAdtsFrame(48000, 2, 300);
}

// What the host saw of one run.
struct Seen {
    std::vector<ReceivedUnit> video;
    std::vector<ReceivedUnit> audio;
    std::vector<PacketSpec> videoSpecs;
    std::vector<PacketSpec> audioSpecs;
    TamorVideoFormat videoFormat{};
    TamorAudioFormat audioFormat{};
    int64_t videoLost = 0;
    int64_t audioLost = 0;
    std::vector<sim::SentFrame> sentVideo;
    std::vector<sim::SentFrame> sentAudio;
};

// The genuine camera, and when forge is set the forger sending from the same address.
class Scenario {
  public:
    explicit Scenario(bool forge) : forge_(forge) {}

    Seen run() {
        Seen seen;
        HostRecorder host;
        const StreamConfig genuine = protectedConfig(sim::kPtypeH264, true);
        TamorStartOption option{};
        option.metaPort = -1;
        sim::setStreamKeys(option, genuine);
        const int32_t id = Tamor_start(1, 0, nullptr, kCamera, host.callbacks(), &option);
        EXPECT_GE(id, 1);
        if (id < 1) {
            return seen;
        }
        StreamSimulator video(genuine);
        StreamSimulator audio(protectedConfig(sim::kPtypeAudio, false));
        for (int i = 0; i < kFrames; ++i) {
            sendForgeries(i, video.nextSeq(), audio.nextSeq());
            send(sim::kUnicastPorts.audio, audio.sendFrame(audioFrame(), 1000 * i, 1000 * i));
            send(sim::kUnicastPorts.video, video.sendFrame(h264Frame(i), 1000 * i, 900 * i));
        }
        EXPECT_TRUE(host.waitForUnits(TAMOR_KIND_VIDEO, kFrames));
        EXPECT_TRUE(host.waitForUnits(TAMOR_KIND_AUDIO, kFrames));
        // The monitors report once a second: wait for a report covering every packet sent.
        for (int i = 0; i < 40 && (host.packetInfoCount(TAMOR_KIND_VIDEO) < 2 ||
                                   host.packetInfoCount(TAMOR_KIND_AUDIO) < 2);
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(Tamor_getVideoFormat(id, &seen.videoFormat), 0);
        EXPECT_EQ(Tamor_getAudioFormat(id, &seen.audioFormat), 0);
        EXPECT_EQ(Tamor_stop(id), 0);
        seen.video = host.units(TAMOR_KIND_VIDEO);
        seen.audio = host.units(TAMOR_KIND_AUDIO);
        seen.videoSpecs = host.specs(TAMOR_KIND_VIDEO);
        seen.audioSpecs = host.specs(TAMOR_KIND_AUDIO);
        seen.videoLost = host.reportedLost(TAMOR_KIND_VIDEO);
        seen.audioLost = host.reportedLost(TAMOR_KIND_AUDIO);
        seen.sentVideo = video.sentFrames();
        seen.sentAudio = audio.sentFrames();
        return seen;
    }

  private:
    void send(uint16_t port, const std::vector<Datagram>& datagrams) {
        EXPECT_EQ(tx_.sendAll(kCamera, port, datagrams), 0);
    }

    // Before genuine frame i, whose first sequence numbers are videoSeq and audioSeq.
    void sendForgeries(int i, int64_t videoSeq, int64_t audioSeq) {
        if (!forge_) {
            return;
        }
        const uint16_t videoPort = sim::kUnicastPorts.video;
        const uint16_t audioPort = sim::kUnicastPorts.audio;
        if (i == 0) {
            // Opens a block with another layout (live view, 5 + 3) before the genuine start.
            StreamConfig spec = forgedConfig(sim::kPtypeLiveView, true);
            spec.fecMediaPerBlock = 5;
            spec.fecParity = 3;
            spec.firstSeq = videoSeq;
            send(videoPort, StreamSimulator(spec).sendFrame(h264Frame(9), 5, 5));
            StreamConfig audioSpec = forgedConfig(0x20, false);
            audioSpec.firstSeq = audioSeq;
            send(audioPort, StreamSimulator(audioSpec).sendFrame(audioFrame(), 5, 5));
        }
        // A copy of the next audio packet's sequence number, sent first.
        StreamConfig copy = forgedConfig(sim::kPtypeAudio, false);
        copy.firstSeq = audioSeq;
        send(audioPort, StreamSimulator(copy).sendFrame(audioFrame(), 7, 7));
        if (i == 2) {
            // About a billion packets ahead.
            StreamConfig ahead = forgedConfig(sim::kPtypeH264, true);
            ahead.firstSeq = videoSeq + 1'000'000'000;
            send(videoPort, StreamSimulator(ahead).sendFrame(h264Frame(7), 7, 7));
            ahead.fecMediaPerBlock = 0;
            ahead.fecParity = 0;
            ahead.noFecDatagramSize = 1400;
            ahead.firstSeq = audioSeq + 1'000'000'000;
            send(audioPort, StreamSimulator(ahead).sendFrame(audioFrame(), 7, 7));
        }
        if (i == 3) {
            // No tag at all: the header does not ask for authentication.
            StreamConfig bare = protectedConfig(sim::kPtypeH264, true);
            bare.authKey.clear();
            bare.firstSeq = videoSeq;
            send(videoPort, StreamSimulator(bare).sendFrame(h264Frame(8), 8, 8));
            bare.cryptAlgo = 0;
            bare.fecMediaPerBlock = 0;
            bare.fecParity = 0;
            bare.noFecDatagramSize = 1400;
            bare.firstSeq = audioSeq;
            send(audioPort, StreamSimulator(bare).sendFrame(audioFrame(), 8, 8));
        }
    }

    const bool forge_;
    sim::UdpSender tx_{kCamera};
};

class HostileSenderTest : public LibraryTest {};

// A stream of video alone from the camera; its id, or the start's failure.
int32_t startVideoOnly(HostRecorder& host) {
    TamorStartOption option{};
    option.audioPort = -1;
    option.metaPort = -1;
    return Tamor_start(1, 0, nullptr, kCamera, host.callbacks(), &option);
}

StreamConfig fecVideoConfig() {
    StreamConfig config;
    config.ptype = sim::kPtypeH264;
    config.fecMediaPerBlock = 8;
    config.fecParity = 2;
    return config;
}

TEST_F(HostileSenderTest, ForgedDatagramsChangeNothingOnAnAuthenticatedStream) {
    const Seen reference = Scenario(false).run();
    const Seen attacked = Scenario(true).run();

    expectDelivered(reference.video, reference.sentVideo);
    expectDelivered(reference.audio, reference.sentAudio);
    expectDelivered(attacked.video, attacked.sentVideo);
    expectDelivered(attacked.audio, attacked.sentAudio);

    ASSERT_EQ(reference.videoSpecs.size(), 1u);
    EXPECT_EQ(reference.videoSpecs[0], (PacketSpec{2, 1, reference.videoSpecs[0].keyLength, 1, 1}));
    EXPECT_EQ(attacked.videoSpecs, reference.videoSpecs);
    EXPECT_EQ(attacked.audioSpecs, reference.audioSpecs);

    EXPECT_EQ(reference.videoFormat.mediaFormat, 1);
    EXPECT_EQ(attacked.videoFormat.mediaFormat, reference.videoFormat.mediaFormat);
    EXPECT_EQ(attacked.videoFormat.width, reference.videoFormat.width);
    EXPECT_EQ(attacked.videoFormat.height, reference.videoFormat.height);
    EXPECT_EQ(reference.audioFormat.mediaFormat, 0x801);
    EXPECT_EQ(attacked.audioFormat.mediaFormat, reference.audioFormat.mediaFormat);

    EXPECT_EQ(reference.videoLost, 0);
    EXPECT_EQ(reference.audioLost, 0);
    EXPECT_EQ(attacked.videoLost, 0);
    EXPECT_EQ(attacked.audioLost, 0);
}

// A packet whose total-slices field is 0 cannot belong to any frame. Sent ahead of its genuine
// twin (same sequence number, other bytes) it must be dropped, not taken in the twin's place.
TEST_F(HostileSenderTest, FecPacketWithoutTotalSlicesIsDroppedAheadOfItsTwin) {
    HostRecorder host;
    const int32_t id = startVideoOnly(host);
    ASSERT_GE(id, 1);
    StreamConfig config = fecVideoConfig();
    StreamSimulator video(config);
    config.headerHook = [](sim::HeaderFields& h) { h.tms = 0; };
    StreamSimulator twin(config);
    sim::UdpSender tx(kCamera);
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t> frame = h264Frame(i);
        const auto genuine = video.sendFrame(frame, 1000 * i, 900 * i);
        const auto forged = twin.sendFrame(sim::patternBytes(frame.size(), 5), 1000 * i, 900 * i);
        ASSERT_EQ(genuine.size(), forged.size());
        std::vector<Datagram> wire;
        for (size_t k = 0; k < genuine.size(); ++k) {
            // The twin of the block's first slice, of a middle one and of a parity packet.
            if (k % 10 == 0 || k % 10 == 3 || k % 10 == 8) {
                wire.push_back(forged[k]);
            }
            wire.push_back(genuine[k]);
        }
        ASSERT_EQ(tx.sendAll(kCamera, sim::kUnicastPorts.video, wire), 0);
    }
    ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_VIDEO, kFrames));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    expectDelivered(host.units(TAMOR_KIND_VIDEO), video.sentFrames());
    EXPECT_EQ(Tamor_stop(id), 0);
}

// A block header may claim more media positions than its frame has slices. A two-slice frame
// whose block says 10 packets (8 media), of which only the first arrives, must not be reported
// with more slices lost than it had; the frames around it come through whole.
TEST_F(HostileSenderTest, BlockLargerThanItsFrameNeverReportsMoreLostThanTheFrameHad) {
    HostRecorder host;
    const int32_t id = startVideoOnly(host);
    ASSERT_GE(id, 1);
    StreamConfig config = fecVideoConfig();
    bool oversized = false;
    config.headerHook = [&oversized](sim::HeaderFields& h) {
        if (oversized) {
            h.fbs = 10;
        }
    };
    StreamSimulator video(config);
    sim::UdpSender tx(kCamera);
    ASSERT_EQ(tx.sendAll(kCamera, sim::kUnicastPorts.video, video.sendFrame(h264Frame(0), 0, 0)),
              0);
    oversized = true;
    const auto cut = video.sendFrame(sim::patternBytes(2000, 3), 1000, 1000);
    oversized = false;
    ASSERT_EQ(video.sentFrames().back().tms, 2);
    ASSERT_EQ(tx.send(kCamera, sim::kUnicastPorts.video, cut.front().bytes), 0);
    ASSERT_EQ(
        tx.sendAll(kCamera, sim::kUnicastPorts.video, video.sendFrame(h264Frame(2), 2000, 2000)),
        0);
    ASSERT_TRUE(host.waitForPts(TAMOR_KIND_VIDEO, 2000));
    EXPECT_EQ(Tamor_stop(id), 0);

    const auto units = host.units(TAMOR_KIND_VIDEO);
    for (const ReceivedUnit& unit : units) {
        if (unit.lost) {
            EXPECT_LE(unit.lost->lostSlices, unit.lost->totalSlices) << "pts " << unit.pts;
        }
    }
    ASSERT_GE(units.size(), 2u);
    EXPECT_EQ(units.front().bytes, video.sentFrames()[0].data);
    EXPECT_EQ(units.back().bytes, video.sentFrames()[2].data);
    EXPECT_FALSE(units.back().lost.has_value());
}

}  // namespace
}  // namespace tamor::e2e
