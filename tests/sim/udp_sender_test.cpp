// Datagrams reach a loopback socket unchanged, from the address and port the sender reports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::sim {
namespace {

class LoopbackReceiver {
  public:
    LoopbackReceiver() {
        // Port 0 lets the kernel choose a free port, which getsockname then reads back.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(sa);
        // An 8 MiB receive buffer holds a whole burst that is sent before anything is read.
        const int size = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~LoopbackReceiver() { ::close(fd_); }

    uint16_t port() const { return port_; }

    // One datagram and the source port, or an empty vector after the time-out.
    std::vector<uint8_t> receive(uint16_t* fromPort) {
        std::vector<uint8_t> buf(65536);
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        const ssize_t n =
            ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        // On time-out or error n is -1, and the buffer comes back empty.
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        *fromPort = ntohs(from.sin_port);
        return buf;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST(UdpSender, DeliversDatagramsFromItsOwnPort) {
    LoopbackReceiver rx;
    UdpSender tx;
    EXPECT_EQ(tx.localAddress(), "127.0.0.1");
    EXPECT_NE(tx.localPort(), 0);
    StreamConfig c;
    c.fecMediaPerBlock = 4;
    c.fecParity = 1;
    StreamSimulator sim(c);
    // 5000 bytes make 4 slices in one block plus 1 parity, so 5 datagrams.
    const auto out = sim.sendFrame(patternBytes(5000, 9), 0, 0);
    ASSERT_EQ(tx.sendAll("127.0.0.1", rx.port(), out), 0);
    // Over loopback the datagrams are read back in the order sendAll sent them, each from the
    // sender's reported port.
    for (const Datagram& d : out) {
        uint16_t from = 0;
        EXPECT_EQ(rx.receive(&from), d.bytes);
        EXPECT_EQ(from, tx.localPort());
    }
}

TEST(UdpSender, ReportsFailures) {
    UdpSender tx;
    const std::vector<uint8_t> huge(65508, 0);
    // 65508 bytes exceeds the 65507-byte maximum UDP payload over IPv4. Failures come back as
    // negated errno values, not exceptions.
    EXPECT_EQ(tx.send("127.0.0.1", 9, huge), -EMSGSIZE);
    // Constructing with a string that is not an address throws instead of returning an error code.
    EXPECT_THROW(UdpSender("not-an-address"), std::system_error);
}

}  // namespace
}  // namespace tamor::sim
