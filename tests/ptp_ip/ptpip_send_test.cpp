// A short send goes on with the rest of the packet: every byte reaches the peer exactly once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "ptp_ip/ptpipconnection.h"

namespace {

TEST(PtpIpSend, ShortSendsAreCompletedNotRepeated) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval tv{0, 20000};  // every blocked send returns what it managed within 20 ms
    setsockopt(sv[0], SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    std::vector<uint8_t> packet(1 << 20);
    for (size_t i = 0; i < packet.size(); ++i)
        packet[i] = uint8_t(i * 7 + (i >> 12));
    std::vector<uint8_t> received;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        uint8_t chunk[8192];
        for (;;) {
            ssize_t n = ::recv(sv[1], chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            received.insert(received.end(), chunk, chunk + n);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ptpipconnection client;
    EXPECT_EQ(client.sendcommand(sv[0], packet.data(), uint32_t(packet.size())), 0);
    ::shutdown(sv[0], SHUT_WR);
    reader.join();
    ::close(sv[0]);
    ::close(sv[1]);
    EXPECT_EQ(received.size(), packet.size());
    EXPECT_TRUE(received == packet);
}

}  // namespace
