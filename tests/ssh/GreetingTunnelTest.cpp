/*
 * Lets the greeting tunnel tests tell which service a connection reached. The fixture's service on
 * the PTP/IP port writes kGreeting, then stays silent; the echo returns whatever it gets. A test
 * sends a probe and gets the reply it should see from Answer. ExchangeOn compares what comes back
 * byte by byte and sorts the result into a Reached value, which Name turns into text for failure
 * messages.
 */
#include "tests/ssh/GreetingTunnelTest.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>

namespace ssh_test {

namespace {

// What the service on the PTP/IP port says first to every connection; the echo beside it says
// nothing of its own.
const char kGreeting[] = "first forward's service\n";

// The connection is handed to Silent only after the whole greeting went out; if SendAll fails the
// handler returns at once.
void Greet(int socket) {
    if (SendAll(socket, kGreeting, std::strlen(kGreeting))) {
        LoopbackTcpServer::Silent(socket);
    }
}

}  // namespace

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
    // Reached only for a value outside the enumerators.
    return "?";
}

// socket_ is -1 when the connect failed, and Close then does nothing.
Client::Client(int port) : socket_(ConnectLoopback(static_cast<uint16_t>(port))) {}

void Client::Close() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
}

// A failed send counts as Refused. Each read asks for no more than is still missing, so bytes
// beyond EXPECTED stay unread. Example: expecting the 24-byte greeting but getting a probe that
// starts differently gives Other after the first read. A close before any byte is Refused; after
// some bytes it is Cut.
Reached ExchangeOn(int socket, const std::vector<char>& probe, const std::vector<char>& expected) {
    if (!SendAll(socket, probe.data(), probe.size())) {
        return Reached::Refused;
    }
    std::vector<char> received;
    while (received.size() < expected.size()) {
        pollfd watched{socket, POLLIN, 0};
        // The limit becomes 60000 milliseconds; a timeout (0) and an error (-1) both end as
        // Nothing.
        if (poll(&watched, 1, static_cast<int>(kExchangeLimit / std::chrono::milliseconds(1))) !=
            1) {
            return Reached::Nothing;
        }
        char buffer[4096];
        ssize_t n =
            recv(socket, buffer, std::min(sizeof(buffer), expected.size() - received.size()), 0);
        if (n <= 0) {
            return received.empty() ? Reached::Refused : Reached::Cut;
        }
        received.insert(received.end(), buffer, buffer + n);
        // Compares RECEIVED with the same-length head of EXPECTED; the capped recv keeps RECEIVED
        // no longer than EXPECTED.
        if (!std::equal(received.begin(), received.end(), expected.begin())) {
            return Reached::Other;
        }
    }
    return Reached::Own;
}

Reached Exchange(int port, const std::vector<char>& probe, const std::vector<char>& expected) {
    Client fresh(port);
    return fresh.socket() < 0 ? Reached::Refused : ExchangeOn(fresh.socket(), probe, expected);
}

std::vector<char> Answer(bool first, const std::vector<char>& probe) {
    return first ? std::vector<char>(kGreeting, kGreeting + std::strlen(kGreeting)) : probe;
}

// The base SetUp starts sshd and the echo first; greeted_ counts each connection before it is
// greeted.
void GreetingTunnelTest::SetUp() {
    ServiceTunnelTest::SetUp();
    std::string why;
    ASSERT_TRUE(service_.Start(
        SshdFixture::kPtpIpPort,
        [this](int socket) {
            ++greeted_;
            Greet(socket);
        },
        &why))
        << why;
}

}  // namespace ssh_test
