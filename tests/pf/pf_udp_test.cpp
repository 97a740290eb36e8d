// Runs inside a private network namespace (fixed ports, multicast on loopback).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "streamrecv_pf/streamrecv_pf.h"

namespace {

// Bounds every wait of these tests: a safety net that fails a hang, not a timing claim.
constexpr std::chrono::seconds kSafetyNet{120};

// A loopback datagram waits in a queue of the CPU that sent it, and on a busy machine it may still
// wait there when sendto returns; the queues of different CPUs are emptied independently. So
// datagrams whose order a test counts on are sent while their thread is held on one CPU: they
// then reach their sockets in the order sent, and a marker sent last that has arrived (see
// allSentArrived) shows that every one before it has too.
class OnOneCpu {
  public:
    OnOneCpu() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    ~OnOneCpu() { sched_setaffinity(0, sizeof saved_, &saved_); }
    OnOneCpu(const OnOneCpu&) = delete;
    OnOneCpu& operator=(const OnOneCpu&) = delete;

  private:
    cpu_set_t saved_{};
};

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

    static sockaddr_in address(const char* text, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, text, &a.sin_addr);
        return a;
    }

  private:
    int fd_ = -1;
};

// Sends a marker to a socket of the test's own and waits until it is there: then every datagram
// sent before it on this CPU (inside the same OnOneCpu) is in its socket, so a test can count
// what a read finds.
bool allSentArrived() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = Sender::address("127.0.0.1", 0);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(fd);
        return false;
    }
    Sender("127.0.0.1").send("127.0.0.1", ntohs(local.sin_port), "marker");
    pollfd readable{fd, POLLIN, 0};
    const bool arrived = ::poll(&readable, 1, std::chrono::milliseconds(kSafetyNet).count()) == 1;
    ::close(fd);
    return arrived;
}

// Waits until the thread tid sleeps (as in a blocking receive), so a close from now on wakes a
// receive that waits rather than one that has not begun. Either way the receive must end.
void waitUntilAsleep(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + kSafetyNet;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which ends with the last ')'.
        const size_t end = line.rfind(')');
        if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S') {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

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

// Datagram i's bytes derive from i, so every read checks itself.
std::string numbered(int i, size_t length) {
    std::string bytes(length, '\0');
    for (size_t j = 0; j < length; ++j) {
        bytes[j] = static_cast<char>((static_cast<size_t>(i) * 131 + j * 7) & 0xFF);
    }
    return bytes;
}

// Closes the socket when the test has not finished within the bound, so a lost datagram fails the
// test (the receive returns -3000) instead of hanging it.
class CloseAfter {
  public:
    CloseAfter(pf_udp_socket* sock, std::chrono::seconds bound)
        : thread_([this, sock, bound] {
              std::unique_lock lock(mutex_);
              if (!finished_.wait_for(lock, bound, [this] { return done_; })) {
                  pf_udp_close_socket(sock);
              }
          }) {}
    ~CloseAfter() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_one();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;  // guarded by mutex_
    std::thread thread_;
};

TEST(PfUdpUnicast, ReceivesOnlyRegisteredSourcesWithTheirSlot) {
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50000, "127.0.0.1", &s.sock), 0);
    EXPECT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 0);
    EXPECT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.3"), 1);
    EXPECT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), PF_UDP_ALREADY_REGISTERED);
    EXPECT_NE(pf_udp_get_last_error_msg(s.sock), nullptr);

    Sender stranger("127.0.0.4"), second("127.0.0.3"), first("127.0.0.2");
    CloseAfter bound(s.sock, kSafetyNet);
    {
        OnOneCpu inOrder;
        stranger.send("127.0.0.1", 50000, "dropped");
        second.send("127.0.0.1", 50000, "hello");
        first.send("127.0.0.1", 50000, "first!");
    }
    std::string payload;
    EXPECT_EQ(receive(s.sock, payload), (1 << 24) | 5);
    EXPECT_EQ(payload, "hello");
    EXPECT_EQ(receive(s.sock, payload), (0 << 24) | 6);
    EXPECT_EQ(payload, "first!");

    // A freed slot stops delivery and is the first one handed out again.
    EXPECT_EQ(pf_udp_unregister_source_address(s.sock, 0), 0);
    EXPECT_EQ(pf_udp_unregister_source_address(s.sock, 0), PF_UDP_NOT_REGISTERED);
    EXPECT_EQ(pf_udp_unregister_source_address(s.sock, 128), PF_UDP_NOT_REGISTERED);
    EXPECT_EQ(pf_udp_unregister_source_address(s.sock, -1), PF_UDP_NOT_REGISTERED);
    {
        OnOneCpu inOrder;
        first.send("127.0.0.1", 50000, "gone");
        second.send("127.0.0.1", 50000, "still");
    }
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
    EXPECT_EQ(pf_udp_register_source_address(s.sock, "127.0.2.1"), PF_UDP_TABLE_FULL);
    Sender last("127.0.1.128");
    last.send("127.0.0.1", 50001, std::string(1400, 'x'));
    CloseAfter bound(s.sock, kSafetyNet);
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
    {
        OnOneCpu inOrder;
        camera.send("127.0.0.1", 50002, "0123456789");
        camera.send("127.0.0.1", 50002, "abc");
    }
    CloseAfter bound(s.sock, kSafetyNet);
    std::string payload;
    EXPECT_EQ(receive(s.sock, payload, 4), PF_UDP_TRUNCATED);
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
            EXPECT_EQ(r, PF_UDP_INVALID_ARGUMENT) << (c.text != nullptr ? c.text : "null");
        }
    }
    // "010.0.0.1" is decimal 10.0.0.1.
    EXPECT_EQ(pf_udp_register_source_address(s.sock, "10.0.0.1"), PF_UDP_ALREADY_REGISTERED);
}

TEST(PfUdpUnicast, CreationFailures) {
    Socket taken, again, badPort, badBind;
    ASSERT_EQ(pf_udp_create_unicast_socket(50003, "127.0.0.1", &taken.sock), 0);
    EXPECT_EQ(pf_udp_create_unicast_socket(50003, "127.0.0.1", &again.sock), PF_UDP_SYSTEM_FAILURE);
    ASSERT_NE(again.sock, nullptr);
    EXPECT_NE(pf_udp_get_last_error_msg(again.sock), nullptr);
    EXPECT_EQ(pf_udp_create_unicast_socket(65536, nullptr, &badPort.sock), PF_UDP_INVALID_ARGUMENT);
    EXPECT_EQ(pf_udp_create_unicast_socket(50004, "localhost", &badBind.sock),
              PF_UDP_INVALID_ARGUMENT);
    EXPECT_EQ(pf_udp_create_unicast_socket(50004, nullptr, nullptr), PF_UDP_INVALID_ARGUMENT);
    EXPECT_NE(pf_udp_get_last_error_msg(nullptr), nullptr);
    std::vector<uint8_t> buf(16);
    EXPECT_EQ(pf_udp_receive(taken.sock, buf.data(), 0), PF_UDP_INVALID_ARGUMENT);
    EXPECT_EQ(pf_udp_receive(taken.sock, nullptr, 16), PF_UDP_INVALID_ARGUMENT);
}

// The close comes from another thread while the receive waits (or, if the thread never sleeps,
// before it starts: either way the receive must come back with -3000).
TEST(PfUdpClose, WakesABlockedReceive) {
    for (bool unicast : {true, false}) {
        Socket s;
        ASSERT_EQ(unicast
                      ? pf_udp_create_unicast_socket(50010, "127.0.0.1", &s.sock)
                      : pf_udp_create_multicast_socket(50010, "127.0.0.1", "239.0.0.9", &s.sock),
                  0);
        int32_t result = 0;
        std::promise<pid_t> tid;
        std::thread receiver([&] {
            tid.set_value(::gettid());
            std::vector<uint8_t> buf(2048);
            result = pf_udp_receive(s.sock, buf.data(), 2048);
        });
        waitUntilAsleep(tid.get_future().get());
        EXPECT_EQ(pf_udp_close_socket(s.sock), 0);
        receiver.join();
        EXPECT_EQ(result, PF_UDP_CLOSED);
        std::string payload;
        EXPECT_EQ(receive(s.sock, payload), PF_UDP_CLOSED);
        EXPECT_EQ(pf_udp_close_socket(s.sock), 0);
    }
}

// Registration from another thread while a receive runs, as dispatchers do.
TEST(PfUdpClose, RegisterWhileReceiving) {
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50011, "127.0.0.1", &s.sock), 0);
    CloseAfter bound(s.sock, kSafetyNet);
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

// Several batches' worth sent before the first receive, one call per datagram, lengths from none
// to the largest IPv4 UDP payload.
TEST(PfUdpBatch, ABurstArrivesCompleteInOrderAndByteExact) {
    const size_t lengths[] = {1, 1472, 65507, 0, 9000, 1473, 100, 65506, 4096, 2};
    constexpr int kDatagrams = 200;  // a little over three batches
    for (bool unicast : {true, false}) {
        SCOPED_TRACE(unicast ? "unicast" : "multicast");
        Socket s;
        ASSERT_EQ(unicast
                      ? pf_udp_create_unicast_socket(50030, "127.0.0.1", &s.sock)
                      : pf_udp_create_multicast_socket(50030, "127.0.0.1", "239.0.0.30", &s.sock),
                  0);
        const int32_t slotBits = unicast ? 5 << 24 : 0;
        if (unicast) {
            for (int i = 0; i < 5; ++i) {  // the camera gets slot 5
                std::string other = "127.0.3." + std::to_string(i + 1);
                ASSERT_EQ(pf_udp_register_source_address(s.sock, other.c_str()), i);
            }
            ASSERT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 5);
        }
        Sender camera("127.0.0.2");
        {
            OnOneCpu inOrder;
            for (int i = 0; i < kDatagrams; ++i) {
                camera.send(unicast ? "127.0.0.1" : "239.0.0.30", 50030,
                            numbered(i, lengths[i % std::size(lengths)]));
            }
            ASSERT_TRUE(allSentArrived());
        }
        CloseAfter bound(s.sock, kSafetyNet);
        std::string payload;
        for (int i = 0; i < kDatagrams; ++i) {
            const size_t length = lengths[i % std::size(lengths)];
            ASSERT_EQ(receive(s.sock, payload, 65536), slotBits | static_cast<int32_t>(length))
                << "datagram " << i;
            ASSERT_TRUE(payload == numbered(i, length)) << "datagram " << i;
        }
    }
}

// What one read took is counted down by the receives; a full read used up is followed by the
// next at once, and 0 means the next receive waits.
TEST(PfUdpBatch, BufferedCountsWhatTheNextReceivesHandOutWithoutWaiting) {
    constexpr int kDatagrams = 100;  // one full batch of 64, then 36
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50032, "127.0.0.1", &s.sock), 0);
    ASSERT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 0);
    EXPECT_EQ(pf_udp_buffered(nullptr), 0);
    pf_udp_expect(nullptr, 5);  // ignored
    EXPECT_EQ(pf_udp_buffered(s.sock), 0);
    Sender camera("127.0.0.2");
    {
        OnOneCpu inOrder;
        for (int i = 0; i < kDatagrams; ++i) {
            camera.send("127.0.0.1", 50032, numbered(i, 1472));
        }
        ASSERT_TRUE(allSentArrived());
    }
    CloseAfter bound(s.sock, kSafetyNet);
    std::string payload;
    for (int i = 0; i < kDatagrams; ++i) {
        ASSERT_EQ(receive(s.sock, payload, 2048), 1472) << "datagram " << i;
        const int32_t left = i < 63 ? 63 - i : kDatagrams - 1 - i;
        EXPECT_EQ(pf_udp_buffered(s.sock), left) << "after datagram " << i;
    }
}

// A sender that keeps the socket busy puts the receive into its paced reads; every datagram
// still arrives in order, and a close ends the receive although datagrams are waiting.
TEST(PfUdpBatch, ADenseStreamArrivesWholeAndStillCloses) {
    constexpr int kDatagrams = 3000;
    // The sender keeps at most this many ahead of the receives, so however the threads are
    // scheduled no datagram outgrows the socket's buffer or the loopback queue; still four
    // batches' worth.
    constexpr int kAhead = 256;
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50033, "127.0.0.1", &s.sock), 0);
    ASSERT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 0);
    std::mutex mutex;
    std::condition_variable_any handedOutMore;
    int handedOut = 0;  // guarded by mutex
    std::jthread sender([&](std::stop_token stop) {
        OnOneCpu inOrder;
        Sender camera("127.0.0.2");
        for (int i = 0; !stop.stop_requested(); ++i) {
            {
                std::unique_lock lock(mutex);
                if (!handedOutMore.wait(lock, stop, [&] { return i - handedOut < kAhead; })) {
                    break;
                }
            }
            camera.send("127.0.0.1", 50033, numbered(i, 1472));
            if (i % 8 == 7) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    });
    CloseAfter bound(s.sock, kSafetyNet);
    std::string payload;
    for (int i = 0; i < kDatagrams; ++i) {
        ASSERT_EQ(receive(s.sock, payload, 2048), 1472) << "datagram " << i;
        ASSERT_TRUE(payload == numbered(i, 1472)) << "datagram " << i;
        {
            std::lock_guard lock(mutex);
            ++handedOut;
        }
        handedOutMore.notify_one();
    }
    pf_udp_close_socket(s.sock);
    EXPECT_EQ(receive(s.sock, payload, 2048), PF_UDP_CLOSED);
}

TEST(PfUdpBatch, SourcesAreLookedUpPerDatagramAtHandOut) {
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50031, "127.0.0.1", &s.sock), 0);
    ASSERT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 0);
    ASSERT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.3"), 1);
    Sender first("127.0.0.2"), second("127.0.0.3"), stranger("127.0.0.4");
    // Strangers interleaved with both cameras over two batches: 0 first, 1 stranger, 2 second,
    // 3 and 4 stranger, and again.
    Sender* const pattern[] = {&first, &stranger, &second, &stranger, &stranger};
    const int32_t slotOf[] = {0, -1, 1, -1, -1};
    constexpr int kDatagrams = 100;
    {
        OnOneCpu inOrder;
        for (int i = 0; i < kDatagrams; ++i) {
            pattern[i % 5]->send("127.0.0.1", 50031, numbered(i, 64));
        }
        ASSERT_TRUE(allSentArrived());
    }
    CloseAfter bound(s.sock, kSafetyNet);
    std::string payload;
    for (int i = 0; i < kDatagrams; ++i) {
        if (slotOf[i % 5] < 0) {
            continue;
        }
        ASSERT_EQ(receive(s.sock, payload), (slotOf[i % 5] << 24) | 64) << "datagram " << i;
        ASSERT_TRUE(payload == numbered(i, 64)) << "datagram " << i;
    }

    // Unregistering drops what the batch has read already but not handed out.
    {
        OnOneCpu inOrder;
        for (int i = 0; i < 10; ++i) {
            first.send("127.0.0.1", 50031, numbered(i, 32));
        }
        second.send("127.0.0.1", 50031, "after");
        ASSERT_TRUE(allSentArrived());
    }
    ASSERT_EQ(receive(s.sock, payload), 32);
    ASSERT_EQ(payload, numbered(0, 32));
    ASSERT_EQ(pf_udp_unregister_source_address(s.sock, 0), 0);
    EXPECT_EQ(receive(s.sock, payload), (1 << 24) | 5);
    EXPECT_EQ(payload, "after");
}

// A caller that holds work back while datagrams are buffered must not meet a wait with only
// strangers' datagrams left: those behind a handed-out datagram are never counted.
TEST(PfUdpBatch, BufferedNeverCountsStrangersBehindAHandedOutDatagram) {
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50035, "127.0.0.1", &s.sock), 0);
    ASSERT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 0);
    Sender camera("127.0.0.2"), stranger("127.0.0.4");
    // One batch: camera 0, stranger, stranger, camera 3, stranger.
    Sender* const pattern[] = {&camera, &stranger, &stranger, &camera, &stranger};
    {
        OnOneCpu inOrder;
        for (int i = 0; i < 5; ++i) {
            pattern[i]->send("127.0.0.1", 50035, numbered(i, 64));
        }
        ASSERT_TRUE(allSentArrived());
    }
    CloseAfter bound(s.sock, kSafetyNet);
    std::string payload;
    ASSERT_EQ(receive(s.sock, payload), 64);
    EXPECT_EQ(payload, numbered(0, 64));
    EXPECT_EQ(pf_udp_buffered(s.sock), 2);  // camera 3 and the stranger behind it
    ASSERT_EQ(receive(s.sock, payload), 64);
    EXPECT_EQ(payload, numbered(3, 64));
    EXPECT_EQ(pf_udp_buffered(s.sock), 0);
}

// A caller holds work back while datagrams are buffered, also across full reads: after a full
// read the count must say whether the socket holds more, or the caller meets a wait holding it.
TEST(PfUdpBatch, BufferedAfterAFullReadSaysWhetherTheNextReceiveWaits) {
    struct Case {
        const char* name;
        const char* after;  // what follows a full read of the camera's: c camera, s stranger
        int32_t buffered;   // after the full read is handed out
    };
    const std::string anotherFullRead(64, 'c');
    const Case cases[] = {
        {"nothing", "", 0},
        {"only strangers", "sss", 0},
        {"strangers, then the camera", "sscs", 2},
        {"another full read", anotherFullRead.c_str(), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Socket s;
        ASSERT_EQ(pf_udp_create_unicast_socket(50036, "127.0.0.1", &s.sock), 0);
        ASSERT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 0);
        Sender camera("127.0.0.2"), stranger("127.0.0.4");
        const std::string all = std::string(64, 'c') + c.after;
        {
            OnOneCpu inOrder;
            for (size_t i = 0; i < all.size(); ++i) {
                (all[i] == 'c' ? camera : stranger)
                    .send("127.0.0.1", 50036, numbered(static_cast<int>(i), 64));
            }
            ASSERT_TRUE(allSentArrived());
        }
        CloseAfter bound(s.sock, kSafetyNet);
        std::string payload;
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(receive(s.sock, payload), 64) << "datagram " << i;
        }
        EXPECT_EQ(pf_udp_buffered(s.sock), c.buffered);
        for (size_t i = 64; i < all.size(); ++i) {
            if (all[i] == 'c') {
                ASSERT_EQ(receive(s.sock, payload), 64) << "datagram " << i;
                EXPECT_EQ(payload, numbered(static_cast<int>(i), 64)) << "datagram " << i;
            }
        }
        EXPECT_EQ(pf_udp_buffered(s.sock), 0);
    }
}

TEST(PfUdpBatch, ATooLongDatagramInsideABatchIsDroppedAloneWithACode) {
    struct Case {
        size_t length;
        int32_t result;
    } cases[] = {
        {50, 50}, {101, PF_UDP_TRUNCATED}, {30, 30}, {100, 100}, {65507, PF_UDP_TRUNCATED}, {1, 1},
    };
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50032, "127.0.0.1", &s.sock), 0);
    ASSERT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 0);
    Sender camera("127.0.0.2");
    {
        OnOneCpu inOrder;
        for (size_t i = 0; i < std::size(cases); ++i) {
            camera.send("127.0.0.1", 50032, numbered(static_cast<int>(i), cases[i].length));
        }
        ASSERT_TRUE(allSentArrived());
    }
    CloseAfter bound(s.sock, kSafetyNet);
    std::string payload;
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(receive(s.sock, payload, 100), cases[i].result) << "datagram " << i;
        if (cases[i].result >= 0) {
            EXPECT_EQ(payload, numbered(static_cast<int>(i), cases[i].length)) << "datagram " << i;
        } else {
            EXPECT_NE(pf_udp_get_last_error_msg(s.sock), nullptr);
        }
    }
}

TEST(PfUdpClose, DatagramsStillBufferedAreNotHandedOut) {
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50033, "127.0.0.1", &s.sock), 0);
    ASSERT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 0);
    Sender camera("127.0.0.2");
    {
        OnOneCpu inOrder;
        for (int i = 0; i < 5; ++i) {
            camera.send("127.0.0.1", 50033, numbered(i, 10));
        }
        ASSERT_TRUE(allSentArrived());
    }
    CloseAfter bound(s.sock, kSafetyNet);
    std::string payload;
    ASSERT_EQ(receive(s.sock, payload), 10);
    ASSERT_EQ(pf_udp_close_socket(s.sock), 0);
    EXPECT_EQ(receive(s.sock, payload), PF_UDP_CLOSED);
    EXPECT_EQ(receive(s.sock, payload), PF_UDP_CLOSED);
}

// A receive that has used up its batch blocks again and still wakes on close.
TEST(PfUdpClose, WakesAReceiveBlockedAfterABatch) {
    Socket s;
    ASSERT_EQ(pf_udp_create_unicast_socket(50034, "127.0.0.1", &s.sock), 0);
    ASSERT_EQ(pf_udp_register_source_address(s.sock, "127.0.0.2"), 0);
    Sender camera("127.0.0.2");
    {
        OnOneCpu inOrder;
        camera.send("127.0.0.1", 50034, "one");
        camera.send("127.0.0.1", 50034, "two");
        ASSERT_TRUE(allSentArrived());
    }
    int32_t results[3] = {};
    std::promise<pid_t> bothHandedOut;  // by the receiving thread
    std::thread receiver([&] {
        std::vector<uint8_t> buf(2048);
        results[0] = pf_udp_receive(s.sock, buf.data(), 2048);
        results[1] = pf_udp_receive(s.sock, buf.data(), 2048);
        bothHandedOut.set_value(::gettid());
        results[2] = pf_udp_receive(s.sock, buf.data(), 2048);
    });
    std::future<pid_t> handedOut = bothHandedOut.get_future();
    if (handedOut.wait_for(kSafetyNet) == std::future_status::ready) {
        waitUntilAsleep(handedOut.get());
    }
    EXPECT_EQ(pf_udp_close_socket(s.sock), 0);
    receiver.join();
    EXPECT_EQ(results[0], 3);
    EXPECT_EQ(results[1], 3);
    EXPECT_EQ(results[2], PF_UDP_CLOSED);
}

TEST(PfUdpMulticast, TwoGroupsOnOnePortDoNotHearEachOther) {
    Socket a, b;
    ASSERT_EQ(pf_udp_create_multicast_socket(50020, "127.0.0.1", "239.1.1.1", &a.sock), 0)
        << pf_udp_get_last_error_msg(a.sock);
    ASSERT_EQ(pf_udp_create_multicast_socket(50020, "127.0.0.1", "239.1.1.2", &b.sock), 0)
        << pf_udp_get_last_error_msg(b.sock);
    CloseAfter boundA(a.sock, kSafetyNet), boundB(b.sock, kSafetyNet);
    Sender camera("127.0.0.1");
    {
        // a2 read shows b1 arrived too, before b2 is sent.
        OnOneCpu inOrder;
        camera.send("239.1.1.1", 50020, "a1");
        camera.send("239.1.1.2", 50020, "b1");
        camera.send("239.1.1.1", 50020, "a2");
    }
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
              PF_UDP_INVALID_ARGUMENT);
    EXPECT_EQ(pf_udp_create_multicast_socket(50021, nullptr, nullptr, &noGroup.sock),
              PF_UDP_INVALID_ARGUMENT);
    ASSERT_EQ(pf_udp_create_multicast_socket(50021, nullptr, "239.1.1.3", &ok.sock), 0);
    EXPECT_EQ(pf_udp_register_source_address(ok.sock, "127.0.0.1"), PF_UDP_NOT_UNICAST);
    EXPECT_EQ(pf_udp_unregister_source_address(ok.sock, 0), PF_UDP_NOT_UNICAST);
}

}  // namespace
