// CPU per datagram of pf_udp_receive on loopback bursts, against the way it read before batching
// (poll on the socket and the close eventfd, then one recvmsg, per datagram), timed in the same
// loop. Only the receiving thread's CPU time counts; the sender's does not.
//   paced 0: the whole burst is queued before the first receive (the receiver is behind).
//   paced 1: a sender thread sends the burst while the receiver takes it, so the receiver catches
//            up, finds the socket empty and waits in poll, as a live receiver does. A burst of one
//            is the trickle: every datagram is waited for alone, where batching cannot gain.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "streamrecv_pf/streamrecv_pf.h"

namespace {

constexpr int32_t kRoom = 65536;  // what the dispatchers pass
constexpr int kReceiveBufferBytes = 16 * 1024 * 1024;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A free loopback port, picked by the kernel.
uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The receive as it was: wait in poll on the socket and the close eventfd, read one datagram with
// recvmsg straight into the caller's buffer, look its sender up under the source lock.
class PollPerDatagramReceiver {
  public:
    PollPerDatagramReceiver() {
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes,
                         sizeof kReceiveBufferBytes) != 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes,
                         sizeof kReceiveBufferBytes);
        }
        sockaddr_in a = loopback(0);
        socklen_t length = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        sources_[0] = htonl(INADDR_LOOPBACK);
    }
    ~PollPerDatagramReceiver() {
        ::close(fd_);
        ::close(wakeFd_);
    }

    uint16_t port() const { return port_; }
    void close() {
        closed_.store(true);
        uint64_t one = 1;
        (void)::write(wakeFd_, &one, sizeof one);
    }

    int32_t receive(uint8_t* buf, int32_t capacity) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        while (true) {
            if (closed_.load(std::memory_order_acquire)) {
                return -3000;
            }
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
                return -3000;
            }
            sockaddr_in from{};
            iovec iov{buf, static_cast<size_t>(capacity)};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
            if (n < 0) {
                continue;
            }
            if ((msg.msg_flags & MSG_TRUNC) != 0) {
                return -3006;
            }
            std::lock_guard lock(sourcesMutex_);
            for (int32_t slot = 0; slot < 128; ++slot) {
                if (sources_[slot] == from.sin_addr.s_addr) {
                    return (slot << 24) | static_cast<int32_t>(n);
                }
            }
        }
    }

  private:
    int fd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> closed_{false};
    std::mutex sourcesMutex_;
    std::array<std::optional<uint32_t>, 128> sources_;
};

// Sends bursts of datagrams from 127.0.0.1, inline or on its own thread.
class BurstSender {
  public:
    BurstSender(int32_t count, int32_t length, bool threaded)
        : count_(count), payload_(static_cast<size_t>(length), 0x5A) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from = loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        if (threaded) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~BurstSender() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            wake_.notify_one();
            thread_.join();
        }
        ::close(fd_);
    }

    // Threaded: asks for one burst and returns at once.
    void send(uint16_t port) {
        if (!thread_.joinable()) {
            sendNow(port);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            pending_ = port;
        }
        wake_.notify_one();
    }

  private:
    void sendNow(uint16_t port) {
        const sockaddr_in to = loopback(port);
        for (int32_t i = 0; i < count_; ++i) {
            ::sendto(fd_, payload_.data(), payload_.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || pending_ != 0; });
            if (stopping_) {
                return;
            }
            const uint16_t port = pending_;
            pending_ = 0;
            lock.unlock();
            sendNow(port);
            lock.lock();
        }
    }

    const int32_t count_;
    const std::vector<uint8_t> payload_;
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    uint16_t pending_ = 0;   // guarded by mutex_
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

// Ends both receives if an iteration stalls (a datagram lost to a full socket buffer), so the
// benchmark reports an error instead of hanging.
class StallGuard {
  public:
    StallGuard(pf_udp_socket* sock, PollPerDatagramReceiver& old)
        : thread_([this, sock, &old] {
              std::unique_lock lock(mutex_);
              uint64_t seen = ~uint64_t{0};
              while (!done_) {
                  if (seen == progress_.load()) {
                      pf_udp_close_socket(sock);
                      old.close();
                      return;
                  }
                  seen = progress_.load();
                  wake_.wait_for(lock, std::chrono::seconds(10));
              }
          }) {}
    ~StallGuard() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void advance() { progress_.fetch_add(1, std::memory_order_relaxed); }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;  // guarded by mutex_
    std::atomic<uint64_t> progress_{0};
    std::thread thread_;
};

// Args: datagrams per burst, datagram length, paced.
void BM_UdpReceive(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    const auto length = static_cast<int32_t>(state.range(1));
    const bool paced = state.range(2) != 0;
    const uint16_t port = freePort();
    pf_udp_socket* sock = nullptr;
    if (pf_udp_create_unicast_socket(port, "127.0.0.1", &sock) != 0 ||
        pf_udp_register_source_address(sock, "127.0.0.1") != 0) {
        state.SkipWithError(pf_udp_get_last_error_msg(sock));
        pf_udp_destroy(sock);
        return;
    }
    PollPerDatagramReceiver old;
    BurstSender sender(count, length, paced);
    StallGuard guard(sock, old);
    std::vector<uint8_t> buf(kRoom);
    double batchedSeconds = 0, oldSeconds = 0;
    bool ok = true;
    for (auto _ : state) {
        sender.send(port);
        const double t0 = threadCpuSeconds();
        for (int32_t i = 0; i < count && ok; ++i) {
            ok = pf_udp_receive(sock, buf.data(), kRoom) == length;
        }
        const double t1 = threadCpuSeconds();
        sender.send(old.port());
        const double t2 = threadCpuSeconds();
        for (int32_t i = 0; i < count && ok; ++i) {
            ok = old.receive(buf.data(), kRoom) == length;
        }
        const double t3 = threadCpuSeconds();
        guard.advance();
        if (!ok) {
            state.SkipWithError("a datagram was lost or cut");
            break;
        }
        batchedSeconds += t1 - t0;
        oldSeconds += t3 - t2;
        state.SetIterationTime(t1 - t0);
    }
    pf_udp_close_socket(sock);
    pf_udp_destroy(sock);
    const double datagrams = static_cast<double>(state.iterations()) * count;
    state.counters["batched_cpu_ns"] = batchedSeconds * 1e9 / datagrams;
    state.counters["poll_recvmsg_cpu_ns"] = oldSeconds * 1e9 / datagrams;
    state.counters["old_over_batched"] = oldSeconds / batchedSeconds;
    state.SetItemsProcessed(static_cast<int64_t>(datagrams));
}
BENCHMARK(BM_UdpReceive)
    ->ArgNames({"burst", "len", "paced"})
    ->Args({256, 1472, 0})
    ->Args({256, 1472, 1})
    ->Args({1024, 1472, 1})
    ->Args({16, 1472, 1})
    ->Args({1, 1472, 1})
    ->Args({256, 200, 0})
    ->Args({64, 9000, 0})
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
