// The tunnel through a silence of the server past libssh2's own limit on the answer to a
// channel open (a minute, fixed in the library and counted across calls), while local clients
// go on trying both forwards. Once the server answers again, new connections on both forwards
// are served, or the tunnel has said that it is lost; it never refuses them while it reports
// itself up, and the server keeps no channel that no client owns.
#include "tests/ssh/GreetingTunnelTest.h"

#include <cstdio>
#include <thread>
#include <vector>

using namespace ssh_test;
using namespace std::chrono_literals;

namespace {

// The session's own open limit, shortened: while the server is stopped nothing answers within
// it either way.
constexpr auto kOpenLimit = 2s;
// How long the server stays silent once the first open, asked the open limit before, was given
// up: libssh2's minute for that request has passed by then with room to spare.
constexpr auto kSilenceAfterGiveUp = 63s;
// How often a client tries a forward while the server is silent.
constexpr auto kTryInterval = 500ms;
// Exchanges on each forward once the server is back.
constexpr int kRounds = 3;
constexpr int kPort = 52800;

const char* const kOpenGivenUp = "FAILED[libssh2_channel_direct_tcpip_ex.]";
const char* const kSessionLost = "[Session] FAILED[session lost.]";

void ExpectNoChannelHeld() {
    for (uint16_t service : {static_cast<uint16_t>(SshdFixture::kPtpIpPort), kSmallEchoPort}) {
        EXPECT_TRUE(WaitForConnectionsTo(service, 0, kExchangeLimit))
            << ConnectionsTo(service) << " channels to port " << service;
    }
}

using SshTunnelLongSilenceTest = GreetingTunnelTest;

TEST_F(SshTunnelLongSilenceTest, LeavesTheTunnelServingBothForwardsOrLost) {
    // Every wait is bounded on its own; this bounds the whole, and lets a stopped server go on.
    Watchdog watchdog(180s, [this] { server_.PauseSessions(false); });
    {
        LibSsh2Wrapper::TimeLimits limits = AnsweringServerLimits();
        limits.channelOpen = kOpenLimit;
        LibSsh2Wrapper wrapper(&logger_, limits);
        StartTunnel(wrapper, kPort);
        // Once a connection has been served, the server's process that serves the session is
        // the one its stop reaches.
        const std::vector<char> hello = Pattern(100, 1);
        ASSERT_EQ(Exchange(kPort + 1, hello, hello), Reached::Own);
        server_.PauseSessions(true);
        {
            Client first(kPort);
            ASSERT_GE(first.socket(), 0);
            ASSERT_TRUE(WaitForLogLine(kOpenGivenUp, kExchangeLimit));
        }
        const auto back = std::chrono::steady_clock::now() + kSilenceAfterGiveUp;
        for (int tries = 1; std::chrono::steady_clock::now() < back; ++tries) {
            Client client(kPort + tries % 2);
            std::this_thread::sleep_for(kTryInterval);
        }
        server_.PauseSessions(false);
        bool lost = false;
        for (int round = 0; round < kRounds; ++round) {
            for (int forward : {0, 1}) {
                const std::vector<char> probe = Pattern(1000, 2 + round * 2 + forward);
                const Reached reached =
                    Exchange(kPort + forward, probe, Answer(forward == 0, probe));
                // The tunnel says it is lost before it lets go of the connection.
                lost = CountLogLines(kSessionLost) > 0;
                EXPECT_TRUE(reached == Reached::Own || (reached == Reached::Refused && lost))
                    << "round " << round << ", forward " << forward << ": " << Name(reached)
                    << (lost ? " (tunnel lost)" : " (tunnel up)");
            }
        }
        std::printf("after the silence the tunnel %s\n",
                    lost ? "said it was lost" : "served both forwards");
        if (lost) {
            EXPECT_EQ(CountLogLines(kSessionLost), 1);
            wrapper.StopTunnel();
            EXPECT_EQ(wrapper.StartTunnel({{"localhost", kPort + 2, "localhost", kSmallEchoPort}}),
                      -1);
        } else {
            // Every client has gone: the server holds no channel to either service.
            ExpectNoChannelHeld();
        }
        wrapper.StopTunnel();
    }
    // With the session gone the server lets go of everything, whatever it opened.
    ExpectNoChannelHeld();
    EXPECT_FALSE(watchdog.Stop());
    ExpectNothingLeft();
}

}  // namespace
