// An open the tunnel gave up while the server was stopped: the server answers it once it is
// back, and the channel it opened then belongs to a connection that has gone. The tunnel closes
// it as soon as the answer is in, not at the next connection, which may never come while the
// host keeps the ones it has; both forwards serve new connections.
#include "tests/ssh/GreetingTunnelTest.h"

#include <vector>

using namespace ssh_test;
using namespace std::chrono_literals;

namespace {

const char* const kOpenGivenUp = "FAILED[libssh2_channel_direct_tcpip_ex.]";
const char* const kSessionLost = "[Session] FAILED[session lost.]";

// A forward port of its own for each test: the last one's closed connections may still hold its.
int NextPort() {
    static int port = 53200;
    return port += 10;
}

struct Beside {
    const char* name;
    // Whether a connection stays open through the silence: its reads then take in what the
    // server sends, the answer to the open among it. Without one, nothing reads the session but
    // the open itself.
    bool keptOpen;
};

void PrintTo(const Beside& row, std::ostream* out) {
    *out << row.name;
}

class SshTunnelGivenUpOpenTest : public GreetingTunnelTest,
                                 public ::testing::WithParamInterface<Beside> {};

TEST_P(SshTunnelGivenUpOpenTest, ClosesTheChannelTheServerOpenedForIt) {
    // Every wait is bounded on its own; this bounds the whole, and lets a stopped server go on.
    Watchdog watchdog(180s, [this] { server_.PauseSessions(false); });
    {
        // The session's own limits: the opens after the silence are answered within them.
        LibSsh2Wrapper wrapper(&logger_, AnsweringServerLimits());
        const int port = NextPort();
        StartTunnel(wrapper, port);
        // Once a connection has been served, the server's process that serves the session is
        // the one its stop reaches.
        const std::vector<char> hello = Pattern(100, 1);
        Client kept(port + 1);
        ASSERT_EQ(ExchangeOn(kept.socket(), hello, hello), Reached::Own);
        if (!GetParam().keptOpen) {
            kept.Close();
            ASSERT_TRUE(WaitForConnectionsTo(kSmallEchoPort, 0, kExchangeLimit));
        }
        server_.PauseSessions(true);
        {
            Client client(port);
            ASSERT_GE(client.socket(), 0);
            ASSERT_TRUE(WaitForLogLine(kOpenGivenUp, kExchangeLimit));
            EXPECT_TRUE(WaitForPeerClose(client.socket(), kExchangeLimit));
        }
        server_.PauseSessions(false);
        // The server answers the open: it connects to the service for it, and lets go once the
        // tunnel has closed the channel that no client owns.
        ASSERT_TRUE(WaitUntil([this] { return greeted_ == 1; }, kExchangeLimit));
        EXPECT_TRUE(WaitForConnectionsTo(SshdFixture::kPtpIpPort, 0, kExchangeLimit))
            << ConnectionsTo(SshdFixture::kPtpIpPort) << " channels to the first forward's service";
        for (int forward : {0, 1}) {
            const std::vector<char> probe = Pattern(1000, 2 + forward);
            const Reached reached = Exchange(port + forward, probe, Answer(forward == 0, probe));
            EXPECT_EQ(reached, Reached::Own) << "forward " << forward << ": " << Name(reached);
        }
        EXPECT_EQ(CountLogLines(kSessionLost), 0);
        kept.Close();
        wrapper.StopTunnel();
    }
    EXPECT_FALSE(watchdog.Stop());
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Cases, SshTunnelGivenUpOpenTest,
                         ::testing::Values(Beside{"AloneOnTheSession", false},
                                           Beside{"BesideAConnectionKeptOpen", true}),
                         [](const ::testing::TestParamInfo<Beside>& info) {
                             return info.param.name;
                         });

}  // namespace
