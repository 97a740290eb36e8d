// The tunnel after it gave up a channel's open or close while the server was stopped: once the
// server is back, a new connection reaches the service of its own forward or is refused, and
// never reaches the other forward's service. libssh2 goes on with an open it was left waiting
// for, whatever the next open asks for.
#include "tests/ssh/ServiceTunnelTest.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace ssh_test;
using namespace std::chrono_literals;

namespace {

// The session's own open and close limits, shortened: while the server is stopped nothing
// answers within them either way.
constexpr auto kOpenLimit = 2s;
constexpr auto kCloseLimit = 1s;
// Far beyond any of the limits: only a hang reaches it.
constexpr auto kEventLimit = 60s;

const char* const kOpenGivenUp = "FAILED[libssh2_channel_direct_tcpip_ex.]";
const char* const kCloseGivenUp = "FAILED[libssh2_channel_free]";

// What the service on the PTP/IP port says first to every connection; the echo beside it says
// nothing of its own.
const char kGreeting[] = "first forward's service\n";

void Greet(int socket) {
    if (SendAll(socket, kGreeting, std::strlen(kGreeting))) {
        LoopbackTcpServer::Silent(socket);
    }
}

// A forward port of its own for each test: the last one's closed connections may still hold its.
int NextPort() {
    static int port = 52600;
    return port += 10;
}

LibSsh2Wrapper::TimeLimits GiveUpLimits() {
    LibSsh2Wrapper::TimeLimits limits = AnsweringServerLimits();
    limits.channelOpen = kOpenLimit;
    limits.channelClose = kCloseLimit;
    return limits;
}

enum class Reached { Own, Refused, Other, Cut, Nothing };

const char* Name(Reached reached) {
    switch (reached) {
        case Reached::Own:
            return "its own service";
        case Reached::Refused:
            return "refused";
        case Reached::Other:
            return "another service";
        case Reached::Cut:
            return "cut short";
        case Reached::Nothing:
            return "nothing within the limit";
    }
    return "?";
}

// A connection of the test's own, closed when it goes.
class Client {
  public:
    explicit Client(int port) : socket_(ConnectLoopback(static_cast<uint16_t>(port))) {}
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    void Close() {
        if (socket_ >= 0) {
            close(socket_);
            socket_ = -1;
        }
    }
    int socket() const { return socket_; }

  private:
    int socket_;
};

// Sends PROBE on SOCKET and reads until EXPECTED has come back whole, a byte differs from it,
// or the tunnel closes the connection.
Reached ExchangeOn(int socket, const std::vector<char>& probe, const std::vector<char>& expected) {
    if (!SendAll(socket, probe.data(), probe.size())) {
        return Reached::Refused;
    }
    std::vector<char> received;
    while (received.size() < expected.size()) {
        pollfd watched{socket, POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(kEventLimit / 1ms)) != 1) {
            return Reached::Nothing;
        }
        char buffer[4096];
        ssize_t n =
            recv(socket, buffer, std::min(sizeof(buffer), expected.size() - received.size()), 0);
        if (n <= 0) {
            return received.empty() ? Reached::Refused : Reached::Cut;
        }
        received.insert(received.end(), buffer, buffer + n);
        if (!std::equal(received.begin(), received.end(), expected.begin())) {
            return Reached::Other;
        }
    }
    return Reached::Own;
}

// The same on a new connection to PORT.
Reached Exchange(int port, const std::vector<char>& probe, const std::vector<char>& expected) {
    Client fresh(port);
    return fresh.socket() < 0 ? Reached::Refused : ExchangeOn(fresh.socket(), probe, expected);
}

// What a connection answers to PROBE: the first forward greets, the echo sends it back.
std::vector<char> Answer(bool first, const std::vector<char>& probe) {
    return first ? std::vector<char>(kGreeting, kGreeting + std::strlen(kGreeting)) : probe;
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

// The first forward leads to the greeting service, the second to the echo.
class GreetingTunnelTest : public ServiceTunnelTest {
  protected:
    void SetUp() override {
        ServiceTunnelTest::SetUp();
        std::string why;
        ASSERT_TRUE(service_.Start(SshdFixture::kPtpIpPort, Greet, &why)) << why;
    }
};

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
        EXPECT_TRUE(reached == Reached::Own || reached == Reached::Refused) << Name(reached);
        // Nor is any later connection of either forward served by the other's.
        if (!row.anotherTunnel) {
            for (int forward : {port, port + 1}) {
                const std::vector<char> again = Pattern(1000, 3);
                const Reached later = Exchange(forward, again, Answer(forward == port, again));
                EXPECT_TRUE(later == Reached::Own || later == Reached::Refused)
                    << "port " << forward << ": " << Name(later);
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

// Waits until COUNT captured lines contain TEXT; false when LIMIT passed first.
bool WaitForLogCount(const std::string& text, int count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (CountLogLines(text) < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class SshTunnelGivenUpRandomTest : public GreetingTunnelTest,
                                   public ::testing::WithParamInterface<uint32_t> {};

// Rounds drawn from the seed: one or two connections to either forward while the server is
// stopped (each open given up; the second one's while the first is still unanswered), then one
// or two to either forward with the server back, and now and then another tunnel. What must
// always hold: a connection opened against the stopped server is ended; any other reaches its
// own forward's service or is refused, never the other's.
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
                EXPECT_TRUE(reached == Reached::Own || reached == Reached::Refused)
                    << "forward " << forward << ": " << Name(reached);
                // A refused open is one more failure line.
                givenUp = CountLogLines(kOpenGivenUp);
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
