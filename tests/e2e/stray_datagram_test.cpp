// Datagrams from an address no stream registered (another device, a port scan) share the port of
// a camera's stream. The receive loop drops them, and what it handed on before must still reach
// the host at once: each record is followed by a stray datagram, and the test waits for the
// record's unit before the camera sends the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/e2e_support.h"
#include "testsupport/default_ports.h"
#include "testsupport/h264_sample.h"
#include "testsupport/impairment.h"
#include "testsupport/media_samples.h"
#include "testsupport/start_option_keys.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::e2e {
namespace {

constexpr const char* kStray = "127.0.0.2";
constexpr int kRecords = 4;

// The camera of stream n (1 to 127); none is the stray sender's address.
std::string cameraAddress(int n) {
    return "127.0.1." + std::to_string(n);
}

std::vector<uint8_t> h264Frame(int i) {
    return sim::makeH264StreamFrame(i, {.sliceBytes = 3000});
}

struct StrayCase {
    const char* name;
    int streams;       // started, all on the default video port
    bool restartLast;  // the stream under test is stopped and started again first
};

class StrayDatagramTest : public LibraryTest, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayDatagramTest, EveryRecordFollowedByAStrayDatagramIsDeliveredWithoutTheNext) {
    const StrayCase& c = GetParam();
    HostRecorder others;
    HostRecorder host;
    // A failed wait leaves the streams running: they end before the recorders they call do.
    struct FinalizeBeforeTheRecorders {
        ~FinalizeBeforeTheRecorders() { Tamor_finalizeLib(); }
    } finalizeFirst;
    TamorStartOption option{};
    option.audioPort = -1;
    option.metaPort = -1;
    int32_t id = -1;
    for (int n = 1; n <= c.streams; ++n) {
        const HostRecorder& recorder = n == c.streams ? host : others;
        id = Tamor_start(1, 0, nullptr, cameraAddress(n).c_str(), recorder.callbacks(), &option);
        ASSERT_GE(id, 0) << "stream " << n;
    }
    if (c.restartLast) {
        ASSERT_EQ(Tamor_stop(id), 0);
        id =
            Tamor_start(1, 0, nullptr, cameraAddress(c.streams).c_str(), host.callbacks(), &option);
        ASSERT_GE(id, 0);
    }

    sim::StreamConfig config;
    config.ptype = sim::kPtypeH264;
    config.noFecDatagramSize = 1400;
    sim::StreamSimulator camera(config);
    sim::UdpSender tx(cameraAddress(c.streams));
    sim::UdpSender stray(kStray);
    for (int i = 0; i < kRecords; ++i) {
        const auto datagrams = camera.sendFrame(h264Frame(i), 1000 * i, 1000 * i);
        ASSERT_EQ(tx.sendAll("127.0.0.1", sim::kUnicastPorts.video, datagrams), 0);
        ASSERT_EQ(stray.send("127.0.0.1", sim::kUnicastPorts.video, datagrams.back().bytes), 0);
        ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_VIDEO, static_cast<size_t>(i) + 1))
            << "record " << i << " waits for the camera's next datagram";
    }
    expectDelivered(host.units(TAMOR_KIND_VIDEO), camera.sentFrames());
    EXPECT_TRUE(others.units(TAMOR_KIND_VIDEO).empty());
    EXPECT_EQ(Tamor_stop(id), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, StrayDatagramTest,
                         ::testing::Values(StrayCase{"OneStream", 1, false},
                                           StrayCase{"AllStreamsStartedOneRestarted", 127, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies from the camera's own address: right after a datagram with a header, its header (or
// one with a field a camera may change) and every payload byte changed, as a corrupted or forged
// copy comes. First come stays: every frame arrives exact, once, and a stray copy is neither
// delivered nor counted lost, nor makes a loss record of its header's slice count.
enum class CopyHeader { Same, SliceCount65535, Rollover255 };

struct CopyCase {
    const char* name;
    bool fec;  // 8 + 2; else whole frames in one datagram each
    bool authenticated;
    CopyHeader header;
    bool oneOnly;  // one copy, after frame kOneAt's second datagram; else one in three datagrams
};

constexpr int kCopyFrames = 10;
constexpr int kOneAt = 4;

void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << c.name;
}

class StrayCopyTest : public LibraryTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(StrayCopyTest, EveryFrameExactOnceAndNoCopyCountedLost) {
    const CopyCase& c = GetParam();
    sim::StreamConfig config;
    config.ptype = sim::kPtypeH264;
    config.fecMediaPerBlock = c.fec ? 8 : 0;
    config.fecParity = c.fec ? 2 : 0;
    config.noFecDatagramSize = 65507;
    config.firstSeq = 3000;
    if (c.authenticated) {
        protect(config, 41);
    }
    HostRecorder host;
    TamorStartOption option = videoOnlyOption(config, c.authenticated);
    RunningStream stream{Tamor_start(1, 0, nullptr, "127.0.0.1", host.callbacks(), &option)};
    ASSERT_GE(stream.id, 1);
    sim::StreamSimulator camera(config);
    sim::UdpSender tx("127.0.0.1");
    int64_t genuine = 0;
    size_t sinceCopy = 0;
    bool following = true;
    for (int i = 0; i < kCopyFrames; ++i) {
        std::vector<sim::Datagram> out;
        const std::vector<sim::Datagram> datagrams =
            camera.sendFrame(h264Frame(i), 1000 * (i + 1), 1000 * i);
        for (size_t k = 0; k < datagrams.size(); ++k) {
            out.push_back(datagrams[k]);
            ++genuine;
            const bool copy = c.oneOnly
                                  ? i == kOneAt && k == std::min<size_t>(1, datagrams.size() - 1)
                                  : ++sinceCopy % 3 == 0;
            if (!copy || !datagrams[k].hasHeader) {
                continue;
            }
            out.push_back(sim::strayCopyOf(datagrams[k]));
            std::vector<uint8_t>& bytes = out.back().bytes;
            if (c.header == CopyHeader::SliceCount65535) {
                bytes[18] = 0xFF;
                bytes[19] = 0xFF;
            } else if (c.header == CopyHeader::Rollover255) {
                bytes[7] = 0xFF;
            }
        }
        ASSERT_EQ(tx.sendAll("127.0.0.1", sim::kUnicastPorts.video, out), 0);
        // A frame without FEC is known complete only by the next one's header.
        const auto due = static_cast<size_t>(c.fec ? i + 1 : i);
        following = following && host.waitForUnits(TAMOR_KIND_VIDEO, due, std::chrono::seconds(5));
    }
    // The last frame without FEC leaves at its bound.
    host.waitForUnits(TAMOR_KIND_VIDEO, kCopyFrames, std::chrono::seconds(5));
    const std::vector<ReceivedUnit> got = host.units(TAMOR_KIND_VIDEO);
    for (const ReceivedUnit& u : got) {
        EXPECT_FALSE(u.lost && u.lost->totalSlices == 65535) << "pts " << u.pts;
    }
    expectDelivered(got, camera.sentFrames());
    if (c.oneOnly) {
        EXPECT_TRUE(host.waitForReportedPackets(TAMOR_KIND_VIDEO, genuine - 1))
            << "statistics of " << host.reportedPackets(TAMOR_KIND_VIDEO) << " of " << genuine
            << " datagrams";
        EXPECT_EQ(host.reportedLost(TAMOR_KIND_VIDEO), 0);
    }
    EXPECT_EQ(stream.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, StrayCopyTest,
    ::testing::Values(
        CopyCase{"OneAtTheNewestFec", true, false, CopyHeader::Same, true},
        CopyCase{"OneAtTheNewestFecAuthenticated", true, true, CopyHeader::Same, true},
        CopyCase{"OneAtTheNewestNoFec", false, false, CopyHeader::Same, true},
        CopyCase{"SliceCount65535OneInThreeFec", true, false, CopyHeader::SliceCount65535, false},
        CopyCase{"SliceCount65535OneInThreeNoFec", false, false, CopyHeader::SliceCount65535,
                 false},
        CopyCase{"Rollover255OneInThreeFec", true, false, CopyHeader::Rollover255, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamor::e2e
