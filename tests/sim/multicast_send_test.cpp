// Multicast sends reach a member of the group on the same host (run in a private namespace).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "testsupport/default_ports.h"
#include "testsupport/media_samples.h"
#include "testsupport/udp_sender.h"

namespace tamor::sim {
namespace {

TEST(UdpSenderMulticast, GroupMemberReceives) {
    const std::string group = multicastGroupAddress(1);
    const uint16_t port = multicastPorts(1).video;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, group.c_str(), &sa.sin_addr);
    // Binding to the group address and port means only datagrams for that group and port are
    // delivered to this socket.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    ip_mreq mreq{};
    mreq.imr_multiaddr = sa.sin_addr;
    // Joins on the loopback interface so the test needs no external network.
    mreq.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)), 0);
    // The five-second time-out makes a missing datagram fail the test instead of hanging it.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    UdpSender tx;
    tx.enableMulticast();
    const auto payload = patternBytes(1472, 1);
    ASSERT_EQ(tx.send(group, port, payload), 0);
    std::vector<uint8_t> buf(2048);
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    // recv returns -1 on time-out, which also fails this size check.
    ASSERT_EQ(n, static_cast<ssize_t>(payload.size()));
    buf.resize(static_cast<size_t>(n));
    EXPECT_EQ(buf, payload);
    ::close(fd);
}

TEST(DefaultPorts, Tables) {
    EXPECT_EQ(kUnicastPorts.video, 55001);
    EXPECT_EQ(multicastPorts(3).meta, 55035);
    EXPECT_EQ(multicastGroupAddress(5), "239.0.0.25");
    // Group indices start at 1, so index 0 throws.
    EXPECT_THROW(multicastPorts(0), std::invalid_argument);
}

}  // namespace
}  // namespace tamor::sim
