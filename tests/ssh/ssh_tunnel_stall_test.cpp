// The tunnel when the server stops reading for longer than the write limit. The session's socket
// buffers are small, so the server's stop fills it within a packet and libssh2 is left holding
// half of one when the waiting write gives up. The session must serve its other and new
// connections once the server is back; where it cannot go on at all, the tunnel says so once,
// ends every connection and takes no new one.
#include "tests/ssh/ServiceTunnelTest.h"

#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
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

// Small TCP buffers for every socket made while it lives, in the test's own network namespace.
class SmallTcpBuffers {
  public:
    SmallTcpBuffers() : savedRead_(Read(kReadPath)), savedWrite_(Read(kWritePath)) {
        Write(kReadPath, kSmall);
        Write(kWritePath, kSmall);
    }
    ~SmallTcpBuffers() {
        Write(kReadPath, savedRead_);
        Write(kWritePath, savedWrite_);
    }
    SmallTcpBuffers(const SmallTcpBuffers&) = delete;
    SmallTcpBuffers& operator=(const SmallTcpBuffers&) = delete;

  private:
    static constexpr const char* kReadPath = "/proc/sys/net/ipv4/tcp_rmem";
    static constexpr const char* kWritePath = "/proc/sys/net/ipv4/tcp_wmem";
    static constexpr const char* kSmall = "4096 16384 32768";
    static std::string Read(const char* path) {
        std::string value;
        std::getline(std::ifstream(path), value);
        return value;
    }
    static void Write(const char* path, const std::string& value) {
        std::ofstream(path) << value << "\n";
    }

    std::string savedRead_;
    std::string savedWrite_;
};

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

    // An idle connection to the echo, checked with one exchange, and the senders to the sink,
    // every one with its channel open.
    void OpenConnections(int port) {
        idle_ = ConnectLoopback(static_cast<uint16_t>(port + 1));
        ASSERT_GE(idle_, 0);
        ASSERT_TRUE(EchoRoundTrip(idle_, Pattern(1000, 1)));
        for (int& sender : senders_) {
            sender = ConnectLoopback(static_cast<uint16_t>(port));
            ASSERT_GE(sender, 0);
        }
        ASSERT_TRUE(
            WaitForLogLine("add. count->[" + std::to_string(1 + kSenders) + "]", kEventLimit));
    }
    // Each sender writes its bytes on a thread of its own, until done or its connection ends.
    void StartSenders() {
        for (int i = 0; i < kSenders; ++i) {
            writers_.emplace_back([this, i] {
                std::vector<char> bytes = Pattern(kSenderBytes, 10 + i);
                SendAll(senders_[i], bytes.data(), bytes.size());
            });
        }
    }
    void CloseConnections() {
        for (int sender : senders_) {
            shutdown(sender, SHUT_RDWR);  // lets a blocked writer give up
        }
        for (std::thread& writer : writers_) {
            writer.join();
        }
        writers_.clear();
        for (int sender : senders_) {
            close(sender);
        }
        close(idle_);
    }

    std::unique_ptr<SmallTcpBuffers> buffers_;
    int idle_ = -1;
    int senders_[kSenders] = {-1, -1, -1, -1};
    std::vector<std::thread> writers_;
};

TEST_F(SshTunnelStallTest, AStallPastTheWriteLimitLeavesTheSessionServingTheOthers) {
    {
        LibSsh2Wrapper wrapper(&logger_, StallLimits());
        const int port = NextPort();
        StartTunnel(wrapper, port);
        OpenConnections(port);
        ASSERT_FALSE(HasFatalFailure());
        server_.PauseSessions(true);
        StartSenders();
        // The stall lasts until a waiting write has given up.
        const bool gaveUp = WaitForLogLine(kGaveUp, kEventLimit);
        server_.PauseSessions(false);
        ASSERT_TRUE(gaveUp);
        EXPECT_TRUE(EchoRoundTrip(idle_, Pattern(100000, 2)));
        int fresh = ConnectLoopback(static_cast<uint16_t>(port + 1));
        EXPECT_GE(fresh, 0);
        EXPECT_TRUE(EchoRoundTrip(fresh, Pattern(100000, 3)));
        close(fresh);
        // The write gave up holding half a packet, which the relay finished after the stall.
        EXPECT_GE(CountLogLines("FINISH HELD PACKET"), 1);
        EXPECT_EQ(CountLogLines(kSessionLost), 0);
        EXPECT_GE(errors_, 1);
        CloseConnections();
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
        OpenConnections(port);
        ASSERT_FALSE(HasFatalFailure());
        StartSenders();
        GetParam().fail(server_);
        EXPECT_TRUE(WaitForPeerClose(idle_, kEventLimit));
        for (int sender : senders_) {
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
        CloseConnections();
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

}  // namespace
