/*
 * Wraps one IPv4 datagram socket that the test harness uses to play a sender. The constructor
 * binds at once and reads back the bound port, so a port of 0 still yields a real port number
 * before anything is sent. enableMulticast only changes socket options on that same descriptor.
 * send reports failure as a negative errno instead of throwing, and sendAll stops at the first
 * such failure. Only address parsing and socket setup throw std::system_error.
 */
#include "testsupport/udp_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace tamor::sim {

namespace {

sockaddr_in ipv4(const std::string& address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // inet_pton returns 1 only for dotted-quad text; host names and malformed text give 0, and
    // both are reported as EINVAL.
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        throw std::system_error(EINVAL, std::generic_category(), "bad IPv4 address " + address);
    }
    return sa;
}

}  // namespace

UdpSender::UdpSender(const std::string& bindAddress, uint16_t bindPort) : address_(bindAddress) {
    const sockaddr_in local = ipv4(bindAddress, bindPort);
    // SOCK_CLOEXEC keeps the descriptor from leaking into child processes the test may start.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    // When bindPort is 0 the kernel picks the port, and getsockname is the only way to learn it.
    socklen_t len = sizeof(local);
    sockaddr_in bound{};
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
        // errno is saved first because close may overwrite it before the exception is built.
        const int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "bind " + bindAddress);
    }
    port_ = ntohs(bound.sin_port);
}

UdpSender::~UdpSender() {
    ::close(fd_);
}

void UdpSender::enableMulticast() {
    // The stored bind address is parsed again, and IP_MULTICAST_IF takes only its in_addr part.
    const sockaddr_in local = ipv4(address_, 0);
    const unsigned char loop = 1;
    const unsigned char ttl = 1;
    if (::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof(local.sin_addr)) !=
            0 ||
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0 ||
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0) {
        throw std::system_error(errno, std::generic_category(), "multicast options");
    }
}

int32_t UdpSender::send(const std::string& address, uint16_t port, std::span<const uint8_t> bytes) {
    const sockaddr_in to = ipv4(address, port);
    const ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (n < 0) {
        // The negative errno lets sendAll pass the first failure straight up.
        return -errno;
    }
    // A short write is reported as -EMSGSIZE, so 0 means every byte went out.
    return n == static_cast<ssize_t>(bytes.size()) ? 0 : -EMSGSIZE;
}

int32_t UdpSender::sendAll(const std::string& address, uint16_t port,
                           const std::vector<Datagram>& all, int32_t burst,
                           std::chrono::microseconds pause) {
    int32_t sent = 0;
    for (const Datagram& d : all) {
        if (const int32_t rc = send(address, port, d.bytes); rc != 0) {
            return rc;
        }
        // Only successful sends are counted, so with burst 16 the pause follows datagrams 16, 32
        // and so on; a burst of 0 or below never pauses.
        if (burst > 0 && ++sent % burst == 0) {
            std::this_thread::sleep_for(pause);
        }
    }
    return 0;
}

}  // namespace tamor::sim
