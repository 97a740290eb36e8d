// An H.264 camera with B frames, over UDP on loopback into the library: frames go in decode
// order (I0 P3 B1 B2 P6 B4 B5 ...), so the pts go back every few datagrams while the sequence
// numbers and dts grow. Nothing is lost, repeated or swapped on the way: every frame must reach
// the host once, exact, in the order sent, and the statistics must count nothing as lost.
// Runs in a private network namespace (default ports).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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

constexpr int kFrames = 300;
constexpr int kAnchorGap = 3;  // an I or P frame every third picture, two B frames between
constexpr int64_t kFrameTicks = 3000;
const char* const kCamera = "127.0.0.1";

// One frame as the camera encodes it.
struct CodedFrame {
    int display = 0;  // picture number in display order
    sim::H264Sample::Type type = sim::H264Sample::Type::Idr;
};

// Display numbers in decode order: each anchor (every third picture, and the last) goes ahead
// of the B frames shown before it.
std::vector<CodedFrame> decodeOrder() {
    std::vector<CodedFrame> out = {{0, sim::H264Sample::Type::Idr}};
    for (int prev = 0; prev < kFrames - 1;) {
        const int anchor = std::min(prev + kAnchorGap, kFrames - 1);
        out.push_back({anchor, sim::H264Sample::Type::Reference});
        for (int b = prev + 1; b < anchor; ++b) {
            out.push_back({b, sim::H264Sample::Type::NonReference});
        }
        prev = anchor;
    }
    return out;
}

// B frames small (the first of a pair fits one datagram), P frames a few datagrams, the IDR many.
std::vector<uint8_t> encode(const CodedFrame& f) {
    sim::H264Sample s{.type = f.type, .width = 1280, .height = 720, .frameRate = 30};
    s.seed = static_cast<uint32_t>(f.display);
    switch (f.type) {
        case sim::H264Sample::Type::Idr:
            s.sliceBytes = 20000;
            break;
        case sim::H264Sample::Type::Reference:
            s.sliceBytes = 5000 + 700 * static_cast<size_t>(f.display % 5);
            break;
        case sim::H264Sample::Type::NonReference:
            s.sliceBytes = f.display % kAnchorGap == 1 ? 900 : 2600;
            break;
    }
    return sim::makeH264Frame(s);
}

int32_t frameTypeOf(sim::H264Sample::Type type) {
    switch (type) {
        case sim::H264Sample::Type::Idr:
            return TAMOR_FRAME_IDR;
        case sim::H264Sample::Type::Reference:
            return TAMOR_FRAME_REF_SLICE;
        case sim::H264Sample::Type::NonReference:
            return TAMOR_FRAME_NONREF_SLICE;
    }
    return TAMOR_FRAME_NONE;
}

struct Case {
    const char* name;
    int32_t fecMediaPerBlock;  // 0: no FEC, 1,400-byte datagrams
    bool authenticated;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"Fec8Plus2", 8, false},
    {"Fec8Plus2Authenticated", 8, true},
    {"NoFec", 0, false},
    {"NoFecAuthenticated", 0, true},
};

sim::StreamConfig configOf(const Case& c) {
    sim::StreamConfig config;
    config.ptype = sim::kPtypeH264;
    config.fecMediaPerBlock = c.fecMediaPerBlock;
    config.fecParity = c.fecMediaPerBlock > 0 ? 2 : 0;
    config.noFecDatagramSize = 1400;
    config.firstSeq = 1000;
    if (c.authenticated) {
        protect(config, 91);
    }
    return config;
}

class DecodeOrderTest : public LibraryTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DecodeOrderTest, EveryFrameLeavesOnceExactInDecodeOrderAndNothingCountsAsLost) {
    const Case& c = GetParam();
    const sim::StreamConfig config = configOf(c);
    HostRecorder host;
    TamorStartOption option = videoOnlyOption(config, c.authenticated);
    RunningStream stream{Tamor_start(1, 0, nullptr, kCamera, host.callbacks(), &option)};
    ASSERT_GE(stream.id, 1);
    sim::StreamSimulator camera(config);
    sim::UdpSender tx(kCamera);

    const std::vector<CodedFrame> frames = decodeOrder();
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    std::map<int64_t, size_t> sentAt;  // pts -> position in decode order
    size_t sentDatagrams = 0;
    size_t multiDatagram = 0;
    // Each frame goes once the one before has arrived while they keep arriving, then only
    // paced: a receiver that lost one must not hold the test up.
    bool following = true;
    for (size_t i = 0; i < frames.size(); ++i) {
        const int64_t pts = kFrameTicks * frames[i].display;
        // dts one frame behind the first pts, so that no B frame is decoded after it is shown.
        const int64_t dts = kFrameTicks * (static_cast<int64_t>(i) - 1);
        const std::vector<sim::Datagram> datagrams = camera.sendFrame(encode(frames[i]), pts, dts);
        sentAt[pts] = i;
        sentDatagrams += datagrams.size();
        multiDatagram += camera.sentFrames().back().tms > 1 ? 1 : 0;
        ASSERT_EQ(tx.sendAll(kCamera, sim::kUnicastPorts.video, datagrams), 0);
        if (following) {
            following = host.waitForPts(TAMOR_KIND_VIDEO, pts, std::chrono::seconds(5));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_GT(multiDatagram, 0u);
    ASSERT_LT(multiDatagram, frames.size());
    host.waitForPts(TAMOR_KIND_VIDEO, kFrameTicks * frames.back().display, std::chrono::seconds(5));
    // The loss count is read once the once-a-second statistics cover every datagram sent; the
    // stream's first second reports one packet fewer than it counted.
    EXPECT_TRUE(
        host.waitForReportedPackets(TAMOR_KIND_VIDEO, static_cast<int64_t>(sentDatagrams) - 1))
        << "statistics of " << host.reportedPackets(TAMOR_KIND_VIDEO) << " of " << sentDatagrams
        << " datagrams";
    EXPECT_EQ(stream.stop(), 0);
    const int64_t reportedLost = host.reportedLost(TAMOR_KIND_VIDEO);

    const std::vector<sim::SentFrame>& sent = camera.sentFrames();
    const std::vector<ReceivedUnit> got = host.units(TAMOR_KIND_VIDEO);
    std::vector<int> times(frames.size(), 0);
    int exact = 0;
    int behind = 0;
    std::string firstBehind;  // the first few frames that left after one sent later
    std::optional<size_t> latest;
    for (const ReceivedUnit& u : got) {
        const auto it = sentAt.find(u.pts);
        if (it == sentAt.end()) {
            ADD_FAILURE() << "pts " << u.pts << " never sent";
            continue;
        }
        const size_t at = it->second;
        EXPECT_EQ(++times[at], 1) << "pts " << u.pts << " twice";
        if (latest && at <= *latest && ++behind <= 5) {
            firstBehind += " " + std::to_string(at) + " after " + std::to_string(*latest) + ";";
        }
        latest = std::max(latest.value_or(0), at);
        EXPECT_FALSE(u.lost.has_value()) << "pts " << u.pts << " with a loss record";
        EXPECT_EQ(u.dts, sent[at].dts) << "pts " << u.pts;
        EXPECT_EQ(u.frameType, frameTypeOf(frames[at].type)) << "pts " << u.pts;
        EXPECT_EQ(u.bytes, sent[at].data) << "pts " << u.pts;
        exact += u.bytes == sent[at].data && !u.lost ? 1 : 0;
    }
    std::map<int32_t, int> missing;  // by frame type
    std::string firstMissing;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (times[i] == 0 && missing[frameTypeOf(frames[i].type)]++ < 5) {
            firstMissing += " " + std::to_string(i);
        }
    }
    std::cout << "[ b frames ] " << c.name << ": delivered " << got.size() << " of " << kFrames
              << ", exact " << exact << ", out of order " << behind << ", missing IDR/P/B "
              << missing[TAMOR_FRAME_IDR] << "/" << missing[TAMOR_FRAME_REF_SLICE] << "/"
              << missing[TAMOR_FRAME_NONREF_SLICE] << ", lost statistic " << reportedLost << " of "
              << sentDatagrams << " datagrams" << std::endl;
    EXPECT_EQ(got.size(), frames.size())
        << "missing (by place sent, the first of each type):" << firstMissing;
    EXPECT_EQ(behind, 0) << "frames by place sent:" << firstBehind;
    EXPECT_EQ(exact, kFrames);
    EXPECT_EQ(reportedLost, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodeOrderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tamor::e2e
