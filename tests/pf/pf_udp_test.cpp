// Runs inside a private network namespace (fixed ports, multicast on loopback).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "streamrecv_pf/streamrecv_pf.h"

namespace {

constexpr int32_t kClosed = -3000;
constexpr int32_t kInvalidArgument = -3001;
constexpr int32_t kSystemFailure = -3002;
constexpr int32_t kTableFull = -3003;
constexpr int32_t kAlreadyRegistered = -3004;
constexpr int32_t kNotRegistered = -3005;
constexpr int32_t kTruncated = -3006;
constexpr int32_t kNotUnicast = -3007;

// A plain socket bound to one loopback address, standing in for a camera.
class Sender {
  public:
    explicit Sender(const char* from) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local = address(from, 0);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << from;
        in_addr loopback{};
        inet_pton(AF_INET, "127.0.0.1", &loopback);
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    }
    ~Sender() { ::close(fd_); }

    void send(const char* to, int port, const std::string& payload) {
        sockaddr_in target = address(to, port);
        ASSERT_EQ(::sendto(fd_, payload.data(), payload.size(), 0,
                           reinterpret_cast<sockaddr*>(&target), sizeof target),
                  static_cast<ssize_t>(payload.size()));
    }

  private:
    static sockaddr_in address(const char* text, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, text, &a.sin_addr);
        return a;
    }
    int fd_ = -1;
};

// Owns a socket handle for one test.
struct Socket {
    ~Socket() { pf_udp_destroy(sock); }
    pf_udp_socket* sock = nullptr;
};

// Receives one datagram; returns the raw result and fills payload with its bytes.
int32_t receive(pf_udp_socket* sock, std::string& payload, int32_t capacity = 2048) {
    std::vector<uint8_t> buf(static_cast<size_t>(capacity));
    int32_t r = pf_udp_receive(sock, buf.data(), capacity);
    payload.assign(buf.begin(), buf.begin() + (r >= 0 ? (r & 0xFFFFFF) : 0));
    return r;
}

TEST(PfUdpUnicast, ReceivesOnlyRegisteredSourcesWithTheirSlot) {
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50000, "127.0.0.1", &s.sock), 0);
    EXPECT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 0);
    EXPECT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.3"), 1);
    EXPECT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), kAlreadyRegistered);
    EXPECT_NE(pf_udp_get_last_error_msg(s.sock), nullptr);

    Sender stranger("127.0.0.4"), second("127.0.0.3"), first("127.0.0.2");
    stranger.send("127.0.0.1", 50000, "dropped");
    second.send("127.0.0.1", 50000, "hello");
    first.send("127.0.0.1", 50000, "first!");
    std::string payload;
    EXPECT_EQ(receive(s.sock, payload), (1 << 24) | 5);
    EXPECT_EQ(payload, "hello");
    EXPECT_EQ(receive(s.sock, payload), (0 << 24) | 6);
    EXPECT_EQ(payload, "first!");

    // A freed slot stops delivery and is the first one handed out again.
    EXPECT_EQ(pf_udp_unregister_source_address(s.sock, 0), 0);
    EXPECT_EQ(pf_udp_unregister_source_address(s.sock, 0), kNotRegistered);
    EXPECT_EQ(pf_udp_unregister_source_address(s.sock, 128), kNotRegistered);
    EXPECT_EQ(pf_udp_unregister_source_address(s.sock, -1), kNotRegistered);
    first.send("127.0.0.1", 50000, "gone");
    second.send("127.0.0.1", 50000, "still");
    EXPECT_EQ(receive(s.sock, payload), (1 << 24) | 5);
    EXPECT_EQ(payload, "still");
    EXPECT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.5"), 0);
}

TEST(PfUdpUnicast, SlotsUpTo127AndTableFull) {
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50001, nullptr, &s.sock), 0);
    for (int i = 0; i < 128; ++i) {
        std::string address = "127.0.1." + std::to_string(i + 1);
        ASSERT_EQ(pf_udp_register_source_address(s.sock, address.c_str()), i);
    }
    EXPECT_EQ(pf_udp_register_source_address(s.sock, "127.0.2.1"), kTableFull);
    Sender last("127.0.1.128");
    last.send("127.0.0.1", 50001, std::string(1400, 'x'));
    std::string payload;
    int32_t r = receive(s.sock, payload);
    EXPECT_EQ(r >> 24, 127);
    EXPECT_EQ(r & 0xFFFFFF, 1400);
}

TEST(PfUdpUnicast, OversizedDatagramIsDroppedWithACode) {
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50002, "127.0.0.1", &s.sock), 0);
    ASSERT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 0);
    Sender camera("127.0.0.2");
    camera.send("127.0.0.1", 50002, "0123456789");
    camera.send("127.0.0.1", 50002, "abc");
    std::string payload;
    EXPECT_EQ(receive(s.sock, payload, 4), kTruncated);
    EXPECT_EQ(receive(s.sock, payload, 4), 3);
    EXPECT_EQ(payload, "abc");
}

TEST(PfUdpUnicast, AddressTexts) {
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(0, nullptr, &s.sock), 0);
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"010.0.0.1", true},  {"+1.2.3.4", true},      {"255.255.255.255", true},
        {"0.0.0.0", true},    {"1.2.3", false},        {"1.2.3.4.5", false},
        {"256.0.0.1", false}, {"-1.0.0.0", false},     {"a.b.c.d", false},
        {"", false},          {"1..2.3", false},       {"1.2.3.4 ", false},
        {nullptr, false},     {"1.2.3.4:5000", false}, {"99999999999.1.1.1", false},
    };
    for (const Case& c : cases) {
        int32_t r = pf_udp_register_source_address(s.sock, c.text);
        if (c.valid) {
            EXPECT_GE(r, 0) << c.text;
        } else {
            EXPECT_EQ(r, kInvalidArgument) << (c.text != nullptr ? c.text : "null");
        }
    }
    // "010.0.0.1" is decimal 10.0.0.1.
    EXPECT_EQ(pf_udp_register_source_address(s.sock, "10.0.0.1"), kAlreadyRegistered);
}

TEST(PfUdpUnicast, CreationFailures) {
    Socket taken, again, badPort, badBind;
    ASSERT_EQ(pf_udp_create_unicast_socket(50003, "127.0.0.1", &taken.sock), 0);
    EXPECT_EQ(pf_udp_create_unicast_socket(50003, "127.0.0.1", &again.sock), kSystemFailure);
    ASSERT_NE(again.sock, nullptr);
    EXPECT_NE(pf_udp_get_last_error_msg(again.sock), nullptr);
    EXPECT_EQ(pf_udp_create_unicast_socket(65536, nullptr, &badPort.sock), kInvalidArgument);
    EXPECT_EQ(pf_udp_create_unicast_socket(50004, "localhost", &badBind.sock), kInvalidArgument);
    EXPECT_EQ(pf_udp_create_unicast_socket(50004, nullptr, nullptr), kInvalidArgument);
    EXPECT_NE(pf_udp_get_last_error_msg(nullptr), nullptr);
    std::vector<uint8_t> buf(16);
    EXPECT_EQ(pf_udp_receive(taken.sock, buf.data(), 0), kInvalidArgument);
    EXPECT_EQ(pf_udp_receive(taken.sock, nullptr, 16), kInvalidArgument);
}

// The close comes from another thread while the receive waits (or before it starts: either way
// the receive must come back with -3000).
TEST(PfUdpClose, WakesABlockedReceive) {
    for (bool unicast : {true, false}) {
        Socket s;
        ASSERT_EQ(unicast
                      ? pf_udp_create_unicast_socket(50010, "127.0.0.1", &s.sock)
                      : pf_udp_create_multicast_socket(50010, "127.0.0.1", "239.0.0.9", &s.sock),
                  0);
        int32_t result = 0;
        std::thread receiver([&] {
            std::vector<uint8_t> buf(2048);
            result = pf_udp_receive(s.sock, buf.data(), 2048);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(pf_udp_close_socket(s.sock), 0);
        receiver.join();
        EXPECT_EQ(result, kClosed);
        std::string payload;
        EXPECT_EQ(receive(s.sock, payload), kClosed);
        EXPECT_EQ(pf_udp_close_socket(s.sock), 0);
    }
}

// Registration from another thread while a receive runs, as dispatchers do.
TEST(PfUdpClose, RegisterWhileReceiving) {
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50011, "127.0.0.1", &s.sock), 0);
    int32_t result = 0;
    std::thread receiver([&] {
        std::vector<uint8_t> buf(2048);
        result = pf_udp_receive(s.sock, buf.data(), 2048);
    });
    Sender camera("127.0.0.2");
    camera.send("127.0.0.1", 50011, "early");  // unregistered yet, or already: both fine
    ASSERT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 0);
    camera.send("127.0.0.1", 50011, "late!");
    receiver.join();
    EXPECT_EQ(result, 5);
}

TEST(PfUdpMulticast, TwoGroupsOnOnePortDoNotHearEachOther) {
    Socket a, b;
    ASSERT_EQ(pf_udp_create_multicast_socket(50020, "127.0.0.1", "239.1.1.1", &a.sock), 0)
        << pf_udp_get_last_error_msg(a.sock);
    ASSERT_EQ(pf_udp_create_multicast_socket(50020, "127.0.0.1", "239.1.1.2", &b.sock), 0)
        << pf_udp_get_last_error_msg(b.sock);
    Sender camera("127.0.0.1");
    camera.send("239.1.1.1", 50020, "a1");
    camera.send("239.1.1.2", 50020, "b1");
    camera.send("239.1.1.1", 50020, "a2");
    std::string payload;
    EXPECT_EQ(receive(a.sock, payload), 2);
    EXPECT_EQ(payload, "a1");
    EXPECT_EQ(receive(a.sock, payload), 2);
    EXPECT_EQ(payload, "a2");
    camera.send("239.1.1.2", 50020, "b2");
    EXPECT_EQ(receive(b.sock, payload), 2);
    EXPECT_EQ(payload, "b1");
    EXPECT_EQ(receive(b.sock, payload), 2);
    EXPECT_EQ(payload, "b2");
}

TEST(PfUdpMulticast, Refusals) {
    Socket notGroup, noGroup, ok;
    EXPECT_EQ(pf_udp_create_multicast_socket(50021, nullptr, "127.0.0.1", &notGroup.sock),
              kInvalidArgument);
    EXPECT_EQ(pf_udp_create_multicast_socket(50021, nullptr, nullptr, &noGroup.sock),
              kInvalidArgument);
    ASSERT_EQ(pf_udp_create_multicast_socket(50021, nullptr, "239.1.1.3", &ok.sock), 0);
    EXPECT_EQ(pf_udp_register_source_address(ok.sock, "127.0.0.1"), kNotUnicast);
    EXPECT_EQ(pf_udp_unregister_source_address(ok.sock, 0), kNotUnicast);
}

}  // namespace
