#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "testsupport/sent_records.h"

namespace tamor::sim {

// An IPv4 UDP socket that sends the simulator's datagrams. It is bound before the first send,
// so a test can register its address and port with the receiver as the stream's source.
class UdpSender {
  public:
    // Binds to bindAddress:bindPort (port 0 = any free port). Throws std::system_error.
    explicit UdpSender(const std::string& bindAddress = "127.0.0.1", uint16_t bindPort = 0);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    const std::string& localAddress() const { return address_; }
    uint16_t localPort() const { return port_; }

    // Multicast sends go out on the bound address's interface and loop back to local members.
    void enableMulticast();

    // 0, or -errno. Datagrams over 65507 bytes fail with -EMSGSIZE.
    int32_t send(const std::string& address, uint16_t port, std::span<const uint8_t> bytes);

    // Sends in order; after every `burst` datagrams (0 = never) sleeps `pause`. The receiver has
    // no flow control and small per-kind receive rings (audio 128 KiB), so keep bursts short.
    // Returns 0 or the first failure.
    int32_t sendAll(const std::string& address, uint16_t port, const std::vector<Datagram>& all,
                    int32_t burst = 16,
                    std::chrono::microseconds pause = std::chrono::microseconds(300));

  private:
    int fd_ = -1;
    std::string address_;
    uint16_t port_ = 0;
};

}  // namespace tamor::sim
