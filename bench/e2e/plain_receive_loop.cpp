/*
 * Opens a loopback UDP socket and reads it on a thread the object owns. open sets up the socket,
 * the constructor starts run, and the destructor stops and joins that thread before it closes the
 * socket.
 */
#include "bench/e2e/plain_receive_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "bench/e2e/paced_sender.h"

namespace tamor::bench {

namespace {

// The library asks for the same receive buffer (forced when privileged).
constexpr int kReceiveBufferBytes = 16 * 1024 * 1024;
constexpr unsigned kBatch = 64;
constexpr size_t kSlotBytes = 2048;

}  // namespace

std::unique_ptr<PlainReceiveLoop> PlainReceiveLoop::open(uint16_t port, OnRead onRead) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The forced size needs privilege, so it is tried first and plain SO_RCVBUF is the fallback. A
    // failing socket call skips every later step.
    if (fd < 0 ||
        (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes,
                      sizeof kReceiveBufferBytes) != 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes,
                      sizeof kReceiveBufferBytes) != 0) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::perror("bench_e2e: plain receive socket");
        if (fd >= 0) {
            ::close(fd);
        }
        return nullptr;
    }
    return std::unique_ptr<PlainReceiveLoop>(new PlainReceiveLoop(fd, std::move(onRead)));
}

// thread_ is declared after fd_, onRead_ and running_, so all three are set before run starts.
PlainReceiveLoop::PlainReceiveLoop(int fd, OnRead onRead)
    : fd_(fd), onRead_(std::move(onRead)), thread_([this] { run(); }) {}

PlainReceiveLoop::~PlainReceiveLoop() {
    // run sees the cleared flag within one 20 ms poll timeout. Joining before close keeps it from
    // using a closed descriptor.
    running_.store(false);
    thread_.join();
    ::close(fd_);
}

void PlainReceiveLoop::run() {
    // There are 64 slots of 2048 bytes, reused on every read, so onRead must take what it needs
    // before it returns. A longer datagram is cut to its slot.
    std::vector<uint8_t> storage(kBatch * kSlotBytes);
    iovec iovs[kBatch];
    mmsghdr msgs[kBatch]{};
    for (unsigned i = 0; i < kBatch; ++i) {
        iovs[i] = {storage.data() + i * kSlotBytes, kSlotBytes};
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    while (running_.load(std::memory_order_relaxed)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        // All datagrams of one batch share one timestamp, taken after the call returns.
        const int n = ::recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n > 0) {
            onRead_(msgs, n, monotonicNs());
        }
    }
}

}  // namespace tamor::bench
