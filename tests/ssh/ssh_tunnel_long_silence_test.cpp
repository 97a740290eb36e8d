// The tunnel through a silence of the server past libssh2's own limit on the answer to a
// channel open (a minute, fixed in the library and counted across calls), while local clients
// go on trying both forwards. Once the server answers again, new connections on both forwards
// are served, or the tunnel has said that it is lost; it never refuses them while it reports
// itself up, and the server keeps no channel that no client owns. A quiet session beside it,
// whose only open was given up at the start of the silence, closes the channel the server opens
// for it late and goes on serving.
#include "tests/ssh/GreetingTunnelTest.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace ssh_test;
using namespace std::chrono_literals;

namespace {

// How long the server stays silent from the first opens' requests: libssh2's minute for them
// has passed by then with room to spare. The session's own limits stay as they are: the opens
// after the silence are answered within them.
constexpr auto kSilence = 66s;
// How often a client tries a forward while the server is silent.
constexpr auto kTryInterval = 500ms;
// Exchanges on each forward once the server is back.
constexpr int kRounds = 3;
constexpr int kPort = 52800;
// The quiet session's forward, to a service of its own: the channels the server holds for it
// are told apart from the other session's.
constexpr int kQuietPort = kPort + 5;
constexpr uint16_t kQuietServicePort = kSpareServicePort;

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
        const LibSsh2Wrapper::TimeLimits limits = AnsweringServerLimits();
        LibSsh2Wrapper wrapper(&logger_, limits);
        StartTunnel(wrapper, kPort);
        std::atomic<int> quietOpened{0};
        LoopbackTcpServer quietService;
        ASSERT_TRUE(quietService.Start(kQuietServicePort, [&quietOpened](int socket) {
            ++quietOpened;
            LoopbackTcpServer::Echo(socket);
        }));
        LibSsh2Wrapper quiet(&logger_, limits);
        ASSERT_EQ(quiet.Connecting("127.0.0.1", 22, nullptr), 0);
        ASSERT_EQ(quiet.Authenticate(SshdFixture::kUser, SshdFixture::kPassword,
                                     LibSsh2Wrapper::KEYBOARD_INTERACTIVE),
                  0);
        ASSERT_EQ(quiet.StartTunnel({{"localhost", kQuietPort, "localhost", kQuietServicePort}}),
                  0);
        // Once a connection has been served, the server's process that serves the session is
        // the one its stop reaches.
        const std::vector<char> hello = Pattern(100, 1);
        ASSERT_EQ(Exchange(kPort + 1, hello, hello), Reached::Own);
        ASSERT_EQ(Exchange(kQuietPort, hello, hello), Reached::Own);
        // That channel's close is answered before the stop.
        ASSERT_TRUE(WaitForConnectionsTo(kQuietServicePort, 0, kExchangeLimit));
        server_.PauseSessions(true);
        const auto back = std::chrono::steady_clock::now() + kSilence;
        {
            // One open on each session, each given up at the open limit.
            Client quietFirst(kQuietPort);
            Client first(kPort);
            ASSERT_GE(quietFirst.socket(), 0);
            ASSERT_GE(first.socket(), 0);
            ASSERT_TRUE(WaitForLogCount(kOpenGivenUp, 2, kExchangeLimit));
        }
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
        // The server answers the quiet session's open late, and lets go of the channel it
        // opened for it once that session has closed it.
        ASSERT_TRUE(WaitUntil([&quietOpened] { return quietOpened == 2; }, kExchangeLimit));
        EXPECT_TRUE(WaitForConnectionsTo(kQuietServicePort, 0, kExchangeLimit))
            << ConnectionsTo(kQuietServicePort) << " channels to the quiet session's service";
        const std::vector<char> probe = Pattern(1000, 20);
        EXPECT_EQ(Exchange(kQuietPort, probe, probe), Reached::Own);
        quiet.StopTunnel();
    }
    // With the session gone the server lets go of everything, whatever it opened.
    ExpectNoChannelHeld();
    EXPECT_FALSE(watchdog.Stop());
    ExpectNothingLeft();
}

}  // namespace
