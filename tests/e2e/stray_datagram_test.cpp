// Datagrams from an address no stream registered (another device, a port scan) share the port of
// a camera's stream. The receive loop drops them, and what it handed on before must still reach
// the host at once: each record is followed by a stray datagram, and the test waits for the
// record's unit before the camera sends the next one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/e2e_support.h"
#include "testsupport/default_ports.h"
#include "testsupport/h264_sample.h"
#include "testsupport/media_samples.h"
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

}  // namespace
}  // namespace tamor::e2e
