// The tunnel when the server stops reading for longer than the write limit. The session's socket
// buffers are small, so the server's stop fills it within a packet and libssh2 is left holding
// half of one when the waiting write gives up. The session must serve its other and new
// connections once the server is back; where it cannot go on at all, the tunnel says so once,
// ends every connection and takes no new one.
#include "tests/ssh/ServiceTunnelTest.h"
#include "tests/ssh/StallScene.h"

#include <sys/socket.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace ssh_test;
using namespace std::chrono_literals;

namespace {

// The session's own 10 s write limit, shortened: while the server is stopped nothing answers
// within it either way.
constexpr auto kWriteLimit = 3s;
constexpr int kSenders = 4;
constexpr size_t kSenderBytes = 4u << 20;
// Far beyond both the write limit and the one the session gets for its held packet after it.
constexpr auto kEventLimit = 60s;

const char* const kGaveUp = "FAILED[libssh2_channel_write]";
const char* const kSessionLost = "[Session] FAILED[session lost.]";

// A forward port of its own for each test: the last one's closed connections may still hold its.
int NextPort() {
    static int port = 52700;
    return port += 10;
}

LibSsh2Wrapper::TimeLimits StallLimits() {
    LibSsh2Wrapper::TimeLimits limits = AnsweringServerLimits();
    limits.channelWrite = kWriteLimit;
    return limits;
}

class SshTunnelStallTest : public ServiceTunnelTest {
  protected:
    void SetUp() override {
        // Before sshd starts, so both ends of the session have them.
        buffers_ = std::make_unique<SmallTcpBuffers>();
        ServiceTunnelTest::SetUp();
        std::string why;
        ASSERT_TRUE(service_.Start(SshdFixture::kPtpIpPort, LoopbackTcpServer::Silent, &why))
            << why;
    }
    void TearDown() override { buffers_.reset(); }

    std::unique_ptr<SmallTcpBuffers> buffers_;
    SendingConnections connections_{kSenders};
};

TEST_F(SshTunnelStallTest, AStallPastTheWriteLimitLeavesTheSessionServingTheOthers) {
    {
        LibSsh2Wrapper wrapper(&logger_, StallLimits());
        const int port = NextPort();
        StartTunnel(wrapper, port);
        ASSERT_TRUE(connections_.Open(port, kEventLimit));
        server_.PauseSessions(true);
        connections_.StartSending(kSenderBytes);
        // The stall lasts until a waiting write has given up.
        const bool gaveUp = WaitForLogLine(kGaveUp, kEventLimit);
        server_.PauseSessions(false);
        ASSERT_TRUE(gaveUp);
        EXPECT_TRUE(EchoRoundTrip(connections_.idle(), Pattern(100000, 2)));
        int fresh = ConnectLoopback(static_cast<uint16_t>(port + 1));
        EXPECT_GE(fresh, 0);
        EXPECT_TRUE(EchoRoundTrip(fresh, Pattern(100000, 3)));
        close(fresh);
        // The write gave up holding half a packet, which the relay finished after the stall.
        EXPECT_GE(CountLogLines("FINISH HELD PACKET"), 1);
        EXPECT_EQ(CountLogLines(kSessionLost), 0);
        EXPECT_GE(errors_, 1);
        connections_.Close();
    }
    ExpectNothingLeft();
}

struct LostSessionCase {
    const char* name;
    std::function<void(SshdFixture&)> fail;
    // Connections reported on their own before the session was: a write that gave up.
    int connectionReports;
};

class SshTunnelLostSessionTest : public SshTunnelStallTest,
                                 public ::testing::WithParamInterface<LostSessionCase> {};

TEST_P(SshTunnelLostSessionTest, IsReportedOnceAndEndsEveryConnectionAndTakesNoNewOne) {
    {
        LibSsh2Wrapper wrapper(&logger_, StallLimits());
        const int port = NextPort();
        StartTunnel(wrapper, port);
        ASSERT_TRUE(connections_.Open(port, kEventLimit));
        connections_.StartSending(kSenderBytes);
        GetParam().fail(server_);
        EXPECT_TRUE(WaitForPeerClose(connections_.idle(), kEventLimit));
        for (int sender : connections_.senders()) {
            EXPECT_TRUE(WaitForPeerClose(sender, kEventLimit));
        }
        EXPECT_EQ(CountLogLines(kSessionLost), 1);
        EXPECT_EQ(errors_, GetParam().connectionReports + 1);
        // The tunnel stopped listening before it ended the connections.
        for (int forward : {port, port + 1}) {
            int late = ConnectLoopback(static_cast<uint16_t>(forward));
            EXPECT_LT(late, 0) << "port " << forward;
            if (late >= 0) {
                close(late);
            }
        }
        connections_.Close();
        wrapper.StopTunnel();
        EXPECT_EQ(wrapper.StartTunnel({{"localhost", port + 2, "localhost", kSmallEchoPort}}), -1);
        // Nothing more is said about it.
        EXPECT_EQ(errors_, GetParam().connectionReports + 1);
    }
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SshTunnelLostSessionTest,
    ::testing::Values(LostSessionCase{"ServerKilled",
                                      [](SshdFixture& server) { server.KillServer(); }, 0},
                      // The link down for good: the held packet never goes out.
                      LostSessionCase{"ServerStoppedForGood",
                                      [](SshdFixture& server) { server.PauseSessions(true); }, 1}),
    [](const ::testing::TestParamInfo<LostSessionCase>& info) { return info.param.name; });

struct StopInStallCase {
    const char* name;
    // Write retries seen before the stop: with the server's socket full, a write waits in place
    // and tries again every slice.
    int retries;
    // Whether the server is back as soon as the stop made a waiting write give up, well within
    // the stop's close limit, or only after the stop.
    bool backAtOnce;
};

class SshTunnelStopInStallTest : public SshTunnelStallTest,
                                 public ::testing::WithParamInterface<StopInStallCase> {};

// A stop while writes wait on the stopped server: the session serves another tunnel or refuses
// it, and never accepts connections it cannot serve; with the server back in time it serves.
TEST_P(SshTunnelStopInStallTest, LeavesTheSessionServingOrRefusingAnotherTunnel) {
    {
        LibSsh2Wrapper wrapper(&logger_, StallLimits());
        const int port = NextPort();
        StartTunnel(wrapper, port);
        ASSERT_TRUE(connections_.Open(port, kEventLimit));
        server_.PauseSessions(true);
        connections_.StartSending(kSenderBytes);
        const auto giveUp = std::chrono::steady_clock::now() + kEventLimit;
        while (CountLogLines("libssh2_channel_write. RETRY AGAIN") < GetParam().retries &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(10ms);
        }
        std::thread resume;
        if (GetParam().backAtOnce) {
            resume = std::thread([this] {
                WaitForLogLine(kGaveUp, kEventLimit);
                server_.PauseSessions(false);
            });
        }
        wrapper.StopTunnel();
        if (resume.joinable()) {
            resume.join();
        }
        server_.PauseSessions(false);
        connections_.Close();
        const int started =
            wrapper.StartTunnel({{"localhost", port + 2, "localhost", kSmallEchoPort}});
        if (GetParam().backAtOnce) {
            EXPECT_EQ(started, 0);
            EXPECT_EQ(CountLogLines(kSessionLost), 0);
            EXPECT_EQ(errors_, 0);
        }
        if (started == 0) {
            int fresh = ConnectLoopback(static_cast<uint16_t>(port + 2));
            EXPECT_GE(fresh, 0);
            EXPECT_TRUE(EchoRoundTrip(fresh, Pattern(100000, 4)));
            close(fresh);
        } else {
            EXPECT_EQ(CountLogLines(kSessionLost), 1);
        }
        wrapper.StopTunnel();
    }
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, SshTunnelStopInStallTest,
    ::testing::Values(
        // A write holds half a packet, and the others wait behind it.
        StopInStallCase{"WhileAWriteHoldsHalfAPacketServerBackAtOnce", 3, true},
        // The closes the stop sends are left half sent.
        StopInStallCase{"AsTheStallBeginsServerBackAfterTheStop", 1, false}),
    [](const ::testing::TestParamInfo<StopInStallCase>& info) { return info.param.name; });

}  // namespace
