/*
 * Sends a FrameRing's datagrams over a connected loopback UDP socket on a byte-rate schedule. send
 * starts one thread per share, and each thread takes frames thread, thread + threads, and so on
 * from the ring. A thread sleeps until a datagram is due and hands batches of due datagrams to the
 * DatagramSender. Each thread fills the manifest records of its own frames and returns a tally,
 * which send sums after joining. A datagram's due time is its sequence number times kDatagramBytes
 * times ns per byte after the start, so dropped datagrams leave their time slot empty.
 */
#include "bench/e2e/paced_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace tamor::bench {

namespace {

// The most datagrams passed to one send call.
constexpr size_t kBatch = 64;
// Ahead of schedule by more than this, a sender sleeps instead of sending.
constexpr int64_t kSleepSlackNs = 50'000;

sockaddr_in loopback(uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address, &sa.sin_addr) != 1 ||
        (ntohl(sa.sin_addr.s_addr) >> 24) != 127) {
        throw std::system_error(EINVAL, std::generic_category(), "not a loopback address");
    }
    return sa;
}

void sleepUntil(int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // Retries when a signal interrupts; because the deadline is absolute, retrying does not
    // lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds on the monotonic clock, which the schedule and FrameLedger's arrival stamps
    // share.
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

PacedSender::PacedSender(const std::string& from, uint16_t port) {
    const sockaddr_in local = loopback(0, from.c_str());
    const sockaddr_in to = loopback(port);
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    const int sendBuffer = 8 * 1024 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // Binding to from sets the source address the receiver sees; connect fixes the destination, so
    // sends need no address.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        // errno is saved first because close may overwrite it.
        const int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "bind or connect");
    }
    sender_ = std::make_unique<DatagramSender>(fd_);
}

PacedSender::~PacedSender() {
    ::close(fd_);
}

SenderManifest PacedSender::send(FrameRing& ring, double rateMbit, int threads) {
    SenderManifest m;
    m.frames.resize(static_cast<size_t>(ring.frames()));
    const double nsPerByte = 8000.0 / rateMbit;
    const int64_t start = monotonicNs();
    m.startNs = start;
    std::vector<Tally> tallies(static_cast<size_t>(threads));
    {
        // Leaving this block destroys the jthreads, which joins them before the tallies are read.
        std::vector<std::jthread> senders;
        for (int k = 0; k < threads; ++k) {
            senders.emplace_back([&, k] {
                tallies[static_cast<size_t>(k)] = sendShare(ring, k, threads, start, nsPerByte, m);
            });
        }
    }
    for (const Tally& t : tallies) {
        m.datagrams += t.datagrams;
        m.bytes += t.bytes;
        m.sendFailures += t.failures;
        // The run ends when the last thread's final timestamp was taken.
        m.endNs = std::max(m.endNs, t.endNs);
    }
    return m;
}

// Each thread writes only the manifest records of its own frames.
PacedSender::Tally PacedSender::sendShare(FrameRing& ring, int thread, int threads, int64_t start,
                                          double nsPerByte, SenderManifest& m) const {
    Tally tally;
    iovec iovs[kBatch]{};
    // Round robin; for example, with 3 threads, thread 1 sends frames 1, 4, 7, and so on.
    for (int64_t f = thread; f < ring.frames(); f += threads) {
        const FrameRing::Frame& frame = ring.acquire(f);
        SenderManifest::Frame& record = m.frames[static_cast<size_t>(f)];
        record.recoverable = frame.recoverable;
        const int64_t firstSeq = ring.firstSeq(f);
        const auto due = [&](size_t d) {
            // Due time is (firstSeq + position) × kDatagramBytes × nsPerByte; for example, at 100
            // ns per byte and 1000-byte datagrams, seq 5 would be due 500 µs after start.
            return static_cast<int64_t>(static_cast<double>(firstSeq + frame.position[d]) *
                                        BenchStream::kDatagramBytes * nsPerByte);
        };
        size_t next = 0;
        while (next < frame.kept.size()) {
            int64_t now = monotonicNs();
            // More than 50 µs early, the thread sleeps until the datagram is due; within that
            // slack, it loops and polls the clock instead.
            if (due(next) - (now - start) > kSleepSlackNs) {
                sleepUntil(start + due(next));
                now = monotonicNs();
            }
            size_t n = 0;
            // A batch ends at the completing datagram, whose send time is taken.
            const size_t end = next <= frame.completing ? frame.completing + 1 : frame.kept.size();
            // Only datagrams already due join the batch, at most kBatch of them.
            while (next + n < end && n < kBatch && due(next + n) <= now - start) {
                const auto& bytes = frame.kept[next + n];
                iovs[n] = {const_cast<uint8_t*>(bytes.data()), bytes.size()};
                ++n;
            }
            if (n == 0) {
                // Nothing is due yet, because the thread woke early or is within the slack, so it
                // reads the clock again.
                continue;
            }
            const DatagramSender::Result sent = sender_->send(iovs, n);
            tally.datagrams += sent.datagrams;
            tally.bytes += sent.bytes;
            tally.failures += sent.failures;
            next += n;
            record.sentPackets += static_cast<int32_t>(n);
            // Timestamps are taken only after a batch that ends at the completing datagram or at
            // the frame's last datagram; completingSeq is the completing datagram's wire sequence
            // number.
            if (next == frame.completing + 1 || next == frame.kept.size()) {
                const int64_t sentNs = monotonicNs();
                if (next == frame.completing + 1) {
                    record.completingSendNs = sentNs;
                    record.completingSeq = firstSeq + frame.position[frame.completing];
                }
                tally.endNs = sentNs;
            }
        }
        // Lets a sealer reuse the slot, so the frame reference must not be used after this.
        ring.release(f);
    }
    return tally;
}

}  // namespace tamor::bench
