// The forwarding tunnel against a real OpenSSH server: bulk data both ways, several
// connections on one forward, and every way a relayed connection or the tunnel can end.
#include "ptp_ip/LibSsh2Wrapper.h"
#include "ptp_ip/SshManager.h"
#include "testpeers/sshd_fixture/SshdFixture.h"
#include "tests/ssh/SshTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <thread>

using namespace ssh_test;
using qalo_mandek::MdLogUtil;
using namespace std::chrono_literals;

namespace {

constexpr size_t kBulkBytes = 64u << 20;
int NextLocalPort() {
    static int port = 52000;
    return port += 3;
}

class SshTunnelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(server_.Start(&why)) << why;
        threadsBefore_ = ThreadCount();
        descriptorsBefore_ = OpenDescriptorCount();
    }
    // A logged-in wrapper whose error callback counts into errors_.
    void Connect(LibSsh2Wrapper& wrapper) {
        ASSERT_EQ(wrapper.Connecting("127.0.0.1", 22,
                                     [this](int code) {
                                         lastError_ = code;
                                         ++errors_;
                                         return 0;
                                     }),
                  0);
        ASSERT_EQ(wrapper.Authenticate(SshdFixture::kUser, SshdFixture::kPassword,
                                       LibSsh2Wrapper::KEYBOARD_INTERACTIVE),
                  0);
    }
    static LibSsh2Wrapper::TUNNEL_INFO Forward(int localPort, int cameraPort) {
        return {"localhost", localPort, "localhost", cameraPort};
    }
    // After the wrapper is gone: no thread and no descriptor of it is left.
    void ExpectNothingLeft() {
        EXPECT_TRUE(WaitForThreadCount(threadsBefore_, 3s));
        EXPECT_TRUE(WaitForDescriptorCount(descriptorsBefore_, 3s));
    }

    SshdFixture server_;
    MdLogUtil logger_{0, 0xFFFFFFFFu};
    std::atomic<int> errors_{0};
    std::atomic<int> lastError_{0};
    int threadsBefore_ = 0;
    int descriptorsBefore_ = 0;
};

TEST_F(SshTunnelTest, SixtyFourMebibytesEachWayArriveByteExact) {
    {
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        Connect(wrapper);
        int port = NextLocalPort();
        ASSERT_EQ(wrapper.StartTunnel({Forward(port, SshdFixture::kPtpIpPort)}), 0);
        int client = ConnectLoopback(static_cast<uint16_t>(port));
        ASSERT_GE(client, 0);
        EXPECT_TRUE(EchoRoundTrip(client, Pattern(kBulkBytes, 64)));
        close(client);
        EXPECT_EQ(errors_, 0);
    }
    ExpectNothingLeft();
}

TEST_F(SshTunnelTest, TwoConnectionsOnOneForwardAndTheOtherForwardRunTogether) {
    {
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        Connect(wrapper);
        int port = NextLocalPort();
        ASSERT_EQ(wrapper.StartTunnel({Forward(port, SshdFixture::kPtpIpPort),
                                       Forward(port + 1, SshdFixture::kPtpIpPort)}),
                  0);
        // Like the PTP/IP command and event connections: both busy at the same time.
        int command = ConnectLoopback(static_cast<uint16_t>(port));
        int event = ConnectLoopback(static_cast<uint16_t>(port));
        int other = ConnectLoopback(static_cast<uint16_t>(port + 1));
        bool results[3] = {};
        std::thread t1([&] { results[0] = EchoRoundTrip(command, Pattern(8u << 20, 1)); });
        std::thread t2([&] { results[1] = EchoRoundTrip(event, Pattern(8u << 20, 2)); });
        std::thread t3([&] { results[2] = EchoRoundTrip(other, Pattern(4u << 20, 3)); });
        t1.join();
        t2.join();
        t3.join();
        EXPECT_TRUE(results[0]);
        EXPECT_TRUE(results[1]);
        EXPECT_TRUE(results[2]);
        // Small request/answer turns, where data waiting in the library must not stall.
        for (int turn = 0; turn < 200; ++turn) {
            ASSERT_TRUE(EchoRoundTrip(turn % 2 ? command : event, Pattern(37 + turn, turn)));
        }
        close(command);
        close(event);
        close(other);
        EXPECT_EQ(errors_, 0);
    }
    ExpectNothingLeft();
}

TEST_F(SshTunnelTest, AClosedLocalClientEndsOnlyItsOwnConnection) {
    {
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        Connect(wrapper);
        int port = NextLocalPort();
        ASSERT_EQ(wrapper.StartTunnel({Forward(port, SshdFixture::kPtpIpPort)}), 0);
        int leaving = ConnectLoopback(static_cast<uint16_t>(port));
        int staying = ConnectLoopback(static_cast<uint16_t>(port));
        ASSERT_TRUE(EchoRoundTrip(leaving, Pattern(5000, 1)));
        // Leaves with bytes still on their way back.
        ASSERT_TRUE(SendAll(leaving, Pattern(1 << 20, 2).data(), 1 << 20));
        close(leaving);
        EXPECT_TRUE(EchoRoundTrip(staying, Pattern(1 << 20, 3)));
        close(staying);
    }
    ExpectNothingLeft();
}

TEST_F(SshTunnelTest, TheServerClosingAConnectionClosesTheLocalSocket) {
    {
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        Connect(wrapper);
        int port = NextLocalPort();
        ASSERT_EQ(wrapper.StartTunnel({Forward(port, SshdFixture::kHttpPort)}), 0);
        int client = ConnectLoopback(static_cast<uint16_t>(port));
        const std::string request = "GET / HTTP/1.1\r\n\r\n";
        ASSERT_TRUE(SendAll(client, request.data(), request.size()));
        EXPECT_TRUE(WaitForPeerClose(client, 5s));
        close(client);
        EXPECT_EQ(errors_, 0);
    }
    ExpectNothingLeft();
}

TEST_F(SshTunnelTest, AChannelTheServerRefusesDropsThatConnectionAndReportsIt) {
    {
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        Connect(wrapper);
        int port = NextLocalPort();
        ASSERT_EQ(wrapper.StartTunnel({
                      Forward(port, 9),          // not permitted by the server
                      Forward(port + 1, 15741),  // permitted, nothing listens
                      Forward(port + 2, SshdFixture::kPtpIpPort),
                  }),
                  0);
        for (int refused : {port, port + 1}) {
            int client = ConnectLoopback(static_cast<uint16_t>(refused));
            ASSERT_GE(client, 0);
            EXPECT_TRUE(WaitForPeerClose(client, 5s));
            close(client);
        }
        EXPECT_GE(errors_, 2);
        EXPECT_EQ(lastError_, -1);
        int working = ConnectLoopback(static_cast<uint16_t>(port + 2));
        EXPECT_TRUE(EchoRoundTrip(working, Pattern(100000, 4)));
        close(working);
    }
    ExpectNothingLeft();
}

TEST_F(SshTunnelTest, AServerKilledMidTransferEndsTheConnectionAndTheSessionStopsCleanly) {
    {
        SshManager manager(std::make_shared<MdLogUtil>(0, 0xFFFFFFFFu), "127.0.0.1",
                           SshdFixture::kUser, SshdFixture::kPassword, server_.KeyscanFingerprint(),
                           22, AnsweringServerLimits());
        ASSERT_EQ(manager.startSsh(), 0);
        ASSERT_EQ(manager.serverAuthSsh(), 0);
        ASSERT_EQ(manager.userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE), 0);
        int port = NextLocalPort();
        ASSERT_EQ(manager.startPortForwarding(port, port + 1), 0);
        int client = ConnectLoopback(static_cast<uint16_t>(port));
        // Killed once a quarter has come back and before more is read: far more than the
        // buffers on the way can hold is still to come.
        bool killed = false;
        bool transferred = EchoRoundTrip(client, Pattern(kBulkBytes, 9), kBulkBytes / 4, [&] {
            server_.KillServer();
            killed = true;
        });  // bounded: the relay closes the local socket
        EXPECT_TRUE(killed);
        EXPECT_FALSE(transferred);
        close(client);
        // The dead session takes no new connection: the tunnel stopped listening before it
        // closed the client's.
        int late = ConnectLoopback(static_cast<uint16_t>(port));
        EXPECT_LT(late, 0);
        if (late >= 0) {
            close(late);
        }
        manager.stopSsh();
    }
    ExpectNothingLeft();
}

TEST_F(SshTunnelTest, AServerThatStopsAnsweringCannotHoldTheTunnel) {
    {
        // The session's own limits: short ones could end the first echo on a busy machine,
        // before the server pauses; its 10 s open and write limits still end both waits below
        // well inside the test's bound.
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        Connect(wrapper);
        int port = NextLocalPort();
        ASSERT_EQ(wrapper.StartTunnel({Forward(port, SshdFixture::kPtpIpPort)}), 0);
        int busy = ConnectLoopback(static_cast<uint16_t>(port));
        ASSERT_TRUE(EchoRoundTrip(busy, Pattern(1000, 5)));
        server_.PauseSessions(true);
        // Writes fill the server's window and then wait only as long as the write limit.
        std::thread writer([&] {
            std::vector<char> bytes = Pattern(16u << 20, 6);
            SendAll(busy, bytes.data(), bytes.size());
        });
        // Opening a channel waits only as long as the open limit.
        int opening = ConnectLoopback(static_cast<uint16_t>(port));
        EXPECT_TRUE(WaitForPeerClose(opening, 20s));
        EXPECT_TRUE(WaitForPeerClose(busy, 20s));
        shutdown(busy, SHUT_RDWR);
        writer.join();
        close(opening);
        close(busy);
        EXPECT_GE(errors_, 1);
        wrapper.StopTunnel();
        server_.PauseSessions(false);
    }
    ExpectNothingLeft();
}

TEST_F(SshTunnelTest, AFailedAcceptIsReportedAndTheTunnelGoesOn) {
    {
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        Connect(wrapper);
        int port = NextLocalPort();
        ASSERT_EQ(wrapper.StartTunnel({Forward(port, SshdFixture::kPtpIpPort)}), 0);
        int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        // No descriptor left for the tunnel's accept.
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        int lowestFree = dup(0);
        close(lowestFree);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (errors_ == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        setrlimit(RLIMIT_NOFILE, &saved);
        ASSERT_EQ(connected, 0);
        EXPECT_GE(errors_, 1);
        // The waiting connection is taken on the next pass and carries data.
        EXPECT_TRUE(EchoRoundTrip(client, Pattern(20000, 11)));
        close(client);
    }
    ExpectNothingLeft();
}

TEST_F(SshTunnelTest, StartAndStopInEveryOrder) {
    {
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        int port = NextLocalPort();
        EXPECT_EQ(wrapper.StartTunnel({Forward(port, SshdFixture::kPtpIpPort)}), -1);
        EXPECT_EQ(wrapper.StopTunnel(), 0);
        Connect(wrapper);
        EXPECT_EQ(wrapper.StartTunnel({}), -1);
        for (int round = 0; round < 20; ++round) {
            // Stop straight after start: the thread may not have run a single pass.
            ASSERT_EQ(wrapper.StartTunnel({Forward(port, SshdFixture::kPtpIpPort)}), 0);
            EXPECT_EQ(wrapper.StartTunnel({Forward(port + 1, SshdFixture::kPtpIpPort)}), -1);
            EXPECT_EQ(wrapper.StopTunnel(), 0);
            // The stop joined the thread; the kernel may list its task a moment longer.
            EXPECT_TRUE(WaitForThreadCount(threadsBefore_, 3s));
        }
        // Stop with a transfer under way.
        ASSERT_EQ(wrapper.StartTunnel({Forward(port, SshdFixture::kPtpIpPort)}), 0);
        int client = ConnectLoopback(static_cast<uint16_t>(port));
        std::thread writer([&] {
            std::vector<char> bytes = Pattern(8u << 20, 7);
            SendAll(client, bytes.data(), bytes.size());
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(wrapper.StopTunnel(), 0);
        EXPECT_TRUE(WaitForPeerClose(client, 5s));
        shutdown(client, SHUT_RDWR);
        writer.join();
        close(client);
        // The session outlives its tunnel.
        ASSERT_EQ(wrapper.StartTunnel({Forward(port + 2, SshdFixture::kPtpIpPort)}), 0);
        int again = ConnectLoopback(static_cast<uint16_t>(port + 2));
        EXPECT_TRUE(EchoRoundTrip(again, Pattern(5000, 8)));
        close(again);
        // Destruction with the tunnel running stops it too.
    }
    ExpectNothingLeft();
}

}  // namespace
