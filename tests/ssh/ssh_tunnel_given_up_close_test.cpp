// Closes the tunnel gave up while the server was stopped: a streaming connection whose client
// stopped reading leaves the channel's whole window with libssh2, and its client closes it while
// the server is silent. Once the server answers, the channel and what it held are freed, so
// memory stays flat over repeated stalls; a server that leaves too many closes unconfirmed
// loses the session.
#include "tests/ssh/ServiceTunnelTest.h"

#include <unistd.h>
#include <cstdio>
#include <vector>

using namespace ssh_test;
using namespace std::chrono_literals;

namespace {

// The session's own close limit, shortened: while the server is stopped nothing answers within
// it either way.
constexpr auto kCloseLimit = 1s;
// Far beyond any of the limits: only a hang reaches it.
constexpr auto kEventLimit = 60s;
// A stream's client socket: small, so the relay soon waits for room on it.
constexpr int kClientBuffer = 4096;
// Most of the channel's 2 MiB window: the relay took the rest before it had to wait.
constexpr size_t kHeldByLibrary = 1u << 20;
constexpr int kStalls = 4;
// Below what one close kept before it was freed, far above what the stalls leave now.
constexpr size_t kGrowthBound = 1u << 20;
// Given-up closes that may wait for the server at once.
constexpr int kCloseCap = 8;

const char* const kCloseGivenUp = "FAILED[libssh2_channel_free]";
const char* const kCloseFinished = "given-up close finished";
const char* const kSessionLost = "[Session] FAILED[session lost.]";

// Sends until the peer goes.
void Stream(int socket) {
    const std::vector<char> chunk = Pattern(65536, 9);
    while (SendAll(socket, chunk.data(), chunk.size())) {
    }
}

// A forward port of its own for each test: the last one's closed connections may still hold its.
int NextPort() {
    static int port = 53000;
    return port += 10;
}

class SshTunnelGivenUpCloseTest : public ServiceTunnelTest {
  protected:
    void SetUp() override {
        ServiceTunnelTest::SetUp();
        std::string why;
        ASSERT_TRUE(service_.Start(SshdFixture::kPtpIpPort, Stream, &why)) << why;
    }
    static LibSsh2Wrapper::TimeLimits CloseLimits() {
        LibSsh2Wrapper::TimeLimits limits = AnsweringServerLimits();
        limits.channelClose = kCloseLimit;
        return limits;
    }
    // Failures and details only: the captured lines stay few, and so does their memory.
    qalo_mandek::MdLogUtil quietLogger_{
        0, qalo_mandek::MdLog_SshFailure | qalo_mandek::MdLog_SshDetail};
};

// Stops the server, and waits until libssh2 has taken in all it sent before: a packet still on
// its way would be taken for the server's answer to a close.
void StopTheServer(SshdFixture& server) {
    server.PauseSessions(true);
    EXPECT_TRUE(WaitUntil([] { return BytesOnTheWayFrom(22) == 0; }, kEventLimit));
}

// A stream on PORT whose client stops reading: the relay waits for room on the client's socket
// while libssh2 takes in what the server goes on sending, up to the channel's window. Then the
// server stops, the client closes, and the close is given up.
void StallAStreamAndCloseIt(SshdFixture& server, int port, int givenUpBefore) {
    const size_t before = HeapBytesInUse();
    int stream = ConnectLoopback(static_cast<uint16_t>(port), kClientBuffer);
    ASSERT_GE(stream, 0);
    char start[1000];
    ASSERT_EQ(ReadFull(stream, start, sizeof(start)), sizeof(start));
    EXPECT_TRUE(
        WaitUntil([before] { return HeapBytesInUse() > before + kHeldByLibrary; }, kEventLimit));
    StopTheServer(server);
    close(stream);
    EXPECT_TRUE(WaitForLogCount(kCloseGivenUp, givenUpBefore + 1, kEventLimit));
    server.PauseSessions(false);
}

TEST_F(SshTunnelGivenUpCloseTest, FreesItsChannelOnceTheServerAnswers) {
    {
        LibSsh2Wrapper wrapper(&quietLogger_, CloseLimits());
        const int port = NextPort();
        StartTunnel(wrapper, port);
        // An idle connection beside the streams, whose reads take in what the server sends.
        const int idle = ConnectLoopback(static_cast<uint16_t>(port + 1));
        ASSERT_GE(idle, 0);
        ASSERT_TRUE(EchoRoundTrip(idle, Pattern(1000, 1)));
        // The first stall sets up what any stall needs once.
        StallAStreamAndCloseIt(server_, port, 0);
        ASSERT_TRUE(EchoRoundTrip(idle, Pattern(1000, 2)));
        EXPECT_TRUE(WaitForLogCount(kCloseFinished, 1, kEventLimit));
        ClearCapturedLog();
        const size_t before = HeapBytesInUse();
        for (int stall = 0; stall < kStalls; ++stall) {
            StallAStreamAndCloseIt(server_, port, stall);
            // The server answers again.
            EXPECT_TRUE(EchoRoundTrip(idle, Pattern(1000, 3 + stall)));
        }
        EXPECT_TRUE(WaitForLogCount(kCloseFinished, kStalls, kEventLimit));
        const bool flat =
            WaitUntil([before] { return HeapBytesInUse() < before + kGrowthBound; }, kEventLimit);
        EXPECT_TRUE(flat) << "heap " << before << " -> " << HeapBytesInUse() << " bytes after "
                          << kStalls << " given-up closes";
        std::printf("heap in use: %zu before, %zu after %d given-up closes\n", before,
                    HeapBytesInUse(), kStalls);
        EXPECT_EQ(CountLogLines(kSessionLost), 0);
        close(idle);
        wrapper.StopTunnel();
    }
    ExpectNothingLeft();
}

TEST_F(SshTunnelGivenUpCloseTest, TooManyLeftUnconfirmedLoseTheSession) {
    {
        LibSsh2Wrapper wrapper(&logger_, CloseLimits());
        const int port = NextPort();
        StartTunnel(wrapper, port);
        std::vector<int> clients;
        for (int i = 0; i <= kCloseCap; ++i) {
            clients.push_back(ConnectLoopback(static_cast<uint16_t>(port + 1)));
            ASSERT_GE(clients.back(), 0);
            ASSERT_TRUE(EchoRoundTrip(clients.back(), Pattern(100, 10 + i)));
        }
        StopTheServer(server_);
        for (int client : clients) {
            close(client);
        }
        const bool lost = WaitForLogLine(kSessionLost, kEventLimit);
        server_.PauseSessions(false);
        ASSERT_TRUE(lost);
        EXPECT_EQ(CountLogLines(kCloseGivenUp), kCloseCap + 1);
        EXPECT_EQ(CountLogLines(kSessionLost), 1);
        // The tunnel stopped listening.
        const int late = ConnectLoopback(static_cast<uint16_t>(port + 1));
        EXPECT_LT(late, 0);
        if (late >= 0) {
            close(late);
        }
        wrapper.StopTunnel();
        EXPECT_EQ(wrapper.StartTunnel({{"localhost", port + 2, "localhost", kSmallEchoPort}}), -1);
    }
    ExpectNothingLeft();
}

}  // namespace
