// The scene of the stall tests and the stall probe: small TCP buffers, so a server that stops
// reading fills the session's socket within a packet, and connections that send into it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace ssh_test {

// Small TCP buffers for every socket made while it lives, in the process's own network
// namespace; made before sshd starts, both ends of the session have them.
class SmallTcpBuffers {
  public:
    SmallTcpBuffers();
    ~SmallTcpBuffers();
    SmallTcpBuffers(const SmallTcpBuffers&) = delete;
    SmallTcpBuffers& operator=(const SmallTcpBuffers&) = delete;

  private:
    std::string savedRead_;
    std::string savedWrite_;
};

// An idle connection on the forward PORT + 1 (an echo) and senders on the forward PORT (a sink),
// each sender writing its pattern on a thread of its own until done or its connection ends.
class SendingConnections {
  public:
    explicit SendingConnections(int senders) : senders_(senders, -1) {}
    ~SendingConnections() { Close(); }
    SendingConnections(const SendingConnections&) = delete;
    SendingConnections& operator=(const SendingConnections&) = delete;

    // Opens them all, checks the idle one with an exchange and waits until the tunnel has
    // opened every channel; false when any of it failed within LIMIT.
    bool Open(int port, std::chrono::milliseconds limit);
    void StartSending(size_t bytes);
    void Close();
    int idle() const { return idle_; }
    const std::vector<int>& senders() const { return senders_; }

  private:
    int idle_ = -1;
    std::vector<int> senders_;
    std::vector<std::thread> writers_;
};

}  // namespace ssh_test
