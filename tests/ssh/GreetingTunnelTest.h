// Tunnel tests whose forwards lead to services that tell themselves apart: the first forward to
// a service that greets every connection with its name, the second to an echo. A connection's
// exchange shows whether it reached its own forward's service, another, or none.
#pragma once

#include "tests/ssh/ServiceTunnelTest.h"

#include <atomic>
#include <chrono>
#include <vector>

namespace ssh_test {

// Far beyond any of the session's limits: only a hang reaches it.
inline constexpr std::chrono::seconds kExchangeLimit{60};

enum class Reached { Own, Refused, Other, Cut, Nothing };

const char* Name(Reached reached);

// A connection of the test's own, closed when it goes.
class Client {
  public:
    explicit Client(int port);
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    void Close();
    int socket() const { return socket_; }

  private:
    int socket_;
};

// Sends PROBE on SOCKET and reads until EXPECTED has come back whole, a byte differs from it,
// or the tunnel closes the connection.
Reached ExchangeOn(int socket, const std::vector<char>& probe, const std::vector<char>& expected);
// The same on a new connection to PORT.
Reached Exchange(int port, const std::vector<char>& probe, const std::vector<char>& expected);
// What a connection answers to PROBE: the first forward greets, the echo sends it back.
std::vector<char> Answer(bool first, const std::vector<char>& probe);

class GreetingTunnelTest : public ServiceTunnelTest {
  protected:
    void SetUp() override;

    // Connections the first forward's service was given, by the SSH server.
    std::atomic<int> greeted_{0};
};

}  // namespace ssh_test
