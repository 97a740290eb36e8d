// Measures what a stall of the server does to the tunnel with the session's own limits: the
// server stops reading for the given seconds while four connections send into small TCP
// buffers; then the idle connection and a new one each try an exchange at once and again 20 s
// later. One line of figures. Run it in a network namespace of its own, as root:
//   unshare -n sh -c 'ip link set lo up && exec "$0" 11' ./ssh_tunnel_stall_probe
#include "testpeers/sshd_fixture/SshdFixture.h"
#include "tests/ssh/SshTestSupport.h"
#include "tests/ssh/StallScene.h"

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace ssh_test;
using namespace std::chrono_literals;

namespace {

constexpr int kPort = 52900;
constexpr int kEchoPort = 15741;

// An exchange on a new connection to the echo forward.
bool NewConnectionAnswers(uint32_t seed) {
    int fresh = ConnectLoopback(kPort + 1);
    bool answered = fresh >= 0 && EchoRoundTrip(fresh, Pattern(1000, seed));
    if (fresh >= 0) {
        close(fresh);
    }
    return answered;
}

const char* YesNo(bool value) {
    return value ? "yes" : "no";
}

// Logs in and forwards kPort to the sink and kPort + 1 to the echo; each step a statement of its
// own, so nothing in it is made only on some of its paths.
bool StartTunnel(LibSsh2Wrapper& wrapper, std::atomic<int>& errors) {
    const LibSsh2Wrapper::ErrorCallback countError = [&errors](int) {
        ++errors;
        return 0;
    };
    if (wrapper.Connecting("127.0.0.1", 22, countError) != 0) {
        return false;
    }
    if (wrapper.Authenticate(SshdFixture::kUser, SshdFixture::kPassword,
                             LibSsh2Wrapper::KEYBOARD_INTERACTIVE) != 0) {
        return false;
    }
    const std::vector<LibSsh2Wrapper::TUNNEL_INFO> forwards = {
        {"localhost", kPort, "localhost", SshdFixture::kPtpIpPort},
        {"localhost", kPort + 1, "localhost", kEchoPort}};
    return wrapper.StartTunnel(forwards) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const double stallSeconds = argc > 1 ? std::atof(argv[1]) : 11.0;
    SmallTcpBuffers buffers;
    SshdOptions options;
    options.echoOnPtpIpPort = false;
    SshdFixture server(options);
    LoopbackTcpServer sink;
    LoopbackTcpServer echo;
    std::string why;
    if (!server.Start(&why) || !sink.Start(SshdFixture::kPtpIpPort, LoopbackTcpServer::Silent) ||
        !echo.Start(kEchoPort, LoopbackTcpServer::Echo)) {
        std::fprintf(stderr, "set-up failed: %s\n", why.c_str());
        return 1;
    }
    qalo_mandek::MdLogUtil logger(0, 0xFFFFFFFFu);
    std::atomic<int> errors{0};
    LibSsh2Wrapper wrapper(&logger, AnsweringServerLimits());
    SendingConnections connections(4);
    if (!StartTunnel(wrapper, errors) || !connections.Open(kPort, 60s)) {
        std::fprintf(stderr, "tunnel set-up failed\n");
        return 1;
    }
    server.PauseSessions(true);
    connections.StartSending(4u << 20);
    std::this_thread::sleep_for(std::chrono::duration<double>(stallSeconds));
    server.PauseSessions(false);
    const bool idleNow = EchoRoundTrip(connections.idle(), Pattern(1000, 2));
    const bool newNow = NewConnectionAnswers(3);
    std::this_thread::sleep_for(20s);
    const bool idleLater = EchoRoundTrip(connections.idle(), Pattern(1000, 4));
    const bool newLater = NewConnectionAnswers(5);
    std::printf(
        "stall %.1f s: writes given up %d, held packets finished %d, idle connection at once %s, "
        "new connection at once %s, idle 20 s later %s, new 20 s later %s, error callbacks %d, "
        "session lost %d\n",
        stallSeconds, CountLogLines("FAILED[libssh2_channel_write]"),
        CountLogLines("FINISH HELD PACKET"), YesNo(idleNow), YesNo(newNow), YesNo(idleLater),
        YesNo(newLater), errors.load(), CountLogLines("[Session] FAILED[session lost.]"));
    connections.Close();
    return 0;
}
