// The tunnel after it gave up a channel's open or close while the server was stopped: once the
// server is back, a new connection reaches the service of its own forward, never the other
// forward's service. libssh2 goes on with an open it was left waiting
// for, whatever the next open asks for.
#include "tests/ssh/GreetingTunnelTest.h"

#include <random>
#include <vector>

using namespace ssh_test;
using namespace std::chrono_literals;

namespace {

constexpr auto kEventLimit = kExchangeLimit;

const char* const kOpenGivenUp = "FAILED[libssh2_channel_direct_tcpip_ex.]";
const char* const kCloseGivenUp = "FAILED[libssh2_channel_free]";

// A forward port of its own for each test: the last one's closed connections may still hold its.
int NextPort() {
    static int port = 52600;
    return port += 10;
}

// The session's own limits: the opens and closes the server answers, before the stop and after
// it, are answered within them on a busy machine too.
LibSsh2Wrapper::TimeLimits GiveUpLimits() {
    return AnsweringServerLimits();
}

enum class Forward { First, Echo };
enum class GivenUp { Open, Close };

struct GivenUpCase {
    const char* name;
    GivenUp what;
    // The forward of the connection whose open or close was given up.
    Forward on;
    // The forward of the new connection once the server is back.
    Forward next;
    // Whether the tunnel is stopped and another started on the session before the new one.
    bool anotherTunnel;
};

void PrintTo(const GivenUpCase& row, std::ostream* out) {
    *out << row.name;
}

class SshTunnelGivenUpTest : public GreetingTunnelTest,
                             public ::testing::WithParamInterface<GivenUpCase> {};

TEST_P(SshTunnelGivenUpTest, LeavesNoLaterConnectionServedByTheOtherForward) {
    const GivenUpCase& row = GetParam();
    {
        LibSsh2Wrapper wrapper(&logger_, GiveUpLimits());
        const int port = NextPort();
        StartTunnel(wrapper, port);
        // Once a connection has been served, the server's process that serves the session is
        // the one its stop reaches; this one stays open to the end.
        const std::vector<char> hello = Pattern(100, 1);
        Client served(port + 1);
        ASSERT_EQ(ExchangeOn(served.socket(), hello, hello), Reached::Own);
        const int givenUpPort = row.on == Forward::First ? port : port + 1;
        if (row.what == GivenUp::Close) {
            // A working channel, closed while the server is stopped.
            Client client(givenUpPort);
            const Reached open =
                ExchangeOn(client.socket(), hello, Answer(row.on == Forward::First, hello));
            ASSERT_EQ(open, Reached::Own) << Name(open);
            server_.PauseSessions(true);
            client.Close();
            ASSERT_TRUE(WaitForLogLine(kCloseGivenUp, kEventLimit));
        } else {
            // A connection opened while the server is stopped.
            server_.PauseSessions(true);
            Client client(givenUpPort);
            ASSERT_GE(client.socket(), 0);
            ASSERT_TRUE(WaitForLogLine(kOpenGivenUp, kEventLimit));
            // It is ended.
            EXPECT_TRUE(WaitForPeerClose(client.socket(), kEventLimit));
        }
        server_.PauseSessions(false);
        int nextPort = row.next == Forward::First ? port : port + 1;
        if (row.anotherTunnel) {
            wrapper.StopTunnel();
            nextPort = port + 2;
            const uint16_t target =
                row.next == Forward::First ? SshdFixture::kPtpIpPort : kSmallEchoPort;
            ASSERT_EQ(wrapper.StartTunnel({{"localhost", nextPort, "localhost", target}}), 0);
        }
        const std::vector<char> probe = Pattern(1000, 2);
        const Reached reached =
            Exchange(nextPort, probe, Answer(row.next == Forward::First, probe));
        EXPECT_EQ(reached, Reached::Own) << Name(reached);
        // Nor is any later connection of either forward refused or served by the other's.
        if (!row.anotherTunnel) {
            for (int forward : {port, port + 1}) {
                const std::vector<char> again = Pattern(1000, 3);
                const Reached later = Exchange(forward, again, Answer(forward == port, again));
                EXPECT_EQ(later, Reached::Own) << "port " << forward << ": " << Name(later);
            }
        }
        wrapper.StopTunnel();
    }
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SshTunnelGivenUpTest,
    ::testing::Values(GivenUpCase{"OpenOnTheFirstThenTheEcho", GivenUp::Open, Forward::First,
                                  Forward::Echo, false},
                      GivenUpCase{"OpenOnTheEchoThenTheFirst", GivenUp::Open, Forward::Echo,
                                  Forward::First, false},
                      GivenUpCase{"OpenOnTheFirstThenTheEchoOfAnotherTunnel", GivenUp::Open,
                                  Forward::First, Forward::Echo, true},
                      GivenUpCase{"CloseOnTheFirstThenTheEcho", GivenUp::Close, Forward::First,
                                  Forward::Echo, false}),
    [](const ::testing::TestParamInfo<GivenUpCase>& info) { return info.param.name; });

class SshTunnelGivenUpRandomTest : public GreetingTunnelTest,
                                   public ::testing::WithParamInterface<uint32_t> {};

// Rounds drawn from the seed: one or two connections to either forward while the server is
// stopped (each open given up; the second one's while the first is still unanswered), then one
// or two to either forward with the server back, and now and then another tunnel. What must
// always hold: a connection opened against the stopped server is ended; any other reaches its
// own forward's service.
TEST_P(SshTunnelGivenUpRandomTest, NoConnectionIsServedByTheOtherForward) {
    const uint32_t seed = GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto draw = [&random](int below) {
        return std::uniform_int_distribution<int>(0, below - 1)(random);
    };
    // Every wait is bounded on its own; this bounds the whole, and lets a stopped server go on.
    Watchdog watchdog(120s, [this] { server_.PauseSessions(false); });
    {
        LibSsh2Wrapper wrapper(&logger_, GiveUpLimits());
        int port = NextPort();
        StartTunnel(wrapper, port);
        const std::vector<char> hello = Pattern(100, 1);
        Client served(port + 1);
        ASSERT_EQ(ExchangeOn(served.socket(), hello, hello), Reached::Own);
        int givenUp = 0;
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            if (draw(2) == 0) {
                server_.PauseSessions(true);
                for (int stalled = 1 + draw(2); stalled > 0; --stalled) {
                    Client client(port + draw(2));
                    ASSERT_GE(client.socket(), 0);
                    ASSERT_TRUE(WaitForLogCount(kOpenGivenUp, ++givenUp, kEventLimit));
                    EXPECT_TRUE(WaitForPeerClose(client.socket(), kEventLimit));
                }
                server_.PauseSessions(false);
            }
            for (int fresh = 1 + draw(2); fresh > 0; --fresh) {
                const int forward = draw(2);
                const std::vector<char> probe = Pattern(1000, seed * 16 + round * 4 + fresh);
                const Reached reached =
                    Exchange(port + forward, probe, Answer(forward == 0, probe));
                EXPECT_EQ(reached, Reached::Own) << "forward " << forward << ": " << Name(reached);
            }
            if (draw(4) == 0) {
                wrapper.StopTunnel();
                port = NextPort();
                ASSERT_EQ(
                    wrapper.StartTunnel({{"localhost", port, "localhost", SshdFixture::kPtpIpPort},
                                         {"localhost", port + 1, "localhost", kSmallEchoPort}}),
                    0);
            }
        }
        wrapper.StopTunnel();
    }
    EXPECT_FALSE(watchdog.Stop());
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Seeds, SshTunnelGivenUpRandomTest, ::testing::Values(7u, 20u));

}  // namespace
