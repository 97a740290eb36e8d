/*
 * Sends an ordered array of datagrams on one socket, splitting it into runs that one UDP
 * segmentation send can carry and falling back to batched sendmmsg for single datagrams or once
 * the kernel has refused segmentation. send walks the array run by run: runLength sizes each run,
 * sendSegmented tries it as one sendmsg, and sendEach takes over for any run it cannot send. The
 * segmentation_ flag is shared by every thread using the sender; one refusal switches all later
 * sends to sendmmsg. Each send returns its own Result, so counts from different calls never mix.
 */
#include "bench/e2e/datagram_sender.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#ifndef UDP_SEGMENT
// Defines the option for system headers that lack it; whether the running kernel supports it is
// learned from the first sendSegmented call.
#define UDP_SEGMENT 103
#endif

namespace tamor::bench {

namespace {
// What one segmentation send may carry: the segments the oldest kernels with it allow, and an
// IPv4 datagram's payload.
constexpr size_t kMaxSegments = 64;
// 65,535 minus the 20-byte IPv4 header and the 8-byte UDP header.
constexpr size_t kMaxRunBytes = 65'507;
// Messages per sendmmsg call, and so the size of sendEach's stack array.
constexpr size_t kBatch = 64;
}  // namespace

// Example: lengths 1200, 1200, 1200, 800, 1200 form a run of four, which ends at the shorter 800,
// then a run of one. A run whose segmented send fails on a refusal is sent again in full by
// sendEach, so nothing is counted twice or dropped when segmentation switches off.
DatagramSender::Result DatagramSender::send(const iovec* datagrams, size_t count) const {
    Result result;
    size_t first = 0;
    while (first < count) {
        const size_t length = runLength(datagrams, first, count);
        // A run of one gains nothing from segmentation, so it goes straight to sendmmsg.
        if (length < 2 || !segmentation_.load(std::memory_order_relaxed) ||
            !sendSegmented(datagrams + first, length, result)) {
            sendEach(datagrams + first, length, result);
        }
        first += length;
    }
    return result;
}

// Segments share the first one's length; the last may be shorter.
size_t DatagramSender::runLength(const iovec* datagrams, size_t first, size_t count) {
    const size_t segment = datagrams[first].iov_len;
    size_t bytes = 0;
    size_t n = 0;
    // Stops at kMaxSegments datagrams, at the end of the array, at a longer datagram or when the
    // run would pass kMaxRunBytes.
    while (first + n < count && n < kMaxSegments) {
        const size_t length = datagrams[first + n].iov_len;
        if (length > segment || bytes + length > kMaxRunBytes) {
            break;
        }
        bytes += length;
        ++n;
        // Only the last segment may be shorter, so a short datagram ends the run after it has been
        // included.
        if (length < segment) {
            break;
        }
    }
    // A first datagram that alone exceeds kMaxRunBytes still yields a run of one, so send always
    // advances.
    return n > 0 ? n : 1;
}

bool DatagramSender::sendSegmented(const iovec* run, size_t length, Result& result) const {
    // Aligned for cmsghdr so CMSG_FIRSTHDR may treat the buffer as a header; it holds exactly one
    // 16-bit segment size.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(run);
    message.msg_iovlen = length;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_UDP;
    header->cmsg_type = UDP_SEGMENT;
    header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    // The first datagram's length is the segment size; every length fits 16 bits because runs stay
    // under kMaxRunBytes.
    const auto segment = static_cast<uint16_t>(run[0].iov_len);
    std::memcpy(CMSG_DATA(header), &segment, sizeof segment);
    size_t bytes = 0;
    for (size_t i = 0; i < length; ++i) {
        bytes += run[i].iov_len;
    }
    while (true) {
        if (::sendmsg(fd_, &message, 0) >= 0) {
            result.datagrams += static_cast<int64_t>(length);
            result.bytes += static_cast<int64_t>(bytes);
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        // These errors mean the kernel or socket does not offer segmentation; nothing of the run
        // is counted, so the caller resends it all by sendmmsg.
        if (errno == EINVAL || errno == EIO || errno == ENOPROTOOPT || errno == EOPNOTSUPP) {
            segmentation_.store(false, std::memory_order_relaxed);
            return false;
        }
        // Other errors count the whole run as failed and return true, so the run is not sent
        // again.
        result.failures += static_cast<int64_t>(length);  // loopback drops nothing here
        return true;
    }
}

void DatagramSender::sendEach(const iovec* datagrams, size_t count, Result& result) const {
    mmsghdr messages[kBatch]{};
    for (size_t first = 0; first < count; first += kBatch) {
        const size_t n = count - first < kBatch ? count - first : kBatch;
        for (size_t i = 0; i < n; ++i) {
            // Each header is reset because the array is reused across batches.
            messages[i].msg_hdr = msghdr{};
            messages[i].msg_hdr.msg_iov = const_cast<iovec*>(&datagrams[first + i]);
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        size_t done = 0;
        while (done < n) {
            const int r = ::sendmmsg(fd_, messages + done, static_cast<unsigned>(n - done), 0);
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // When sendmmsg fails, none of the remaining messages went out, so the first one
                // is counted as failed and skipped, and the rest of the batch is retried.
                ++result.failures;  // loopback drops nothing here; ENOBUFS and the like
                ++done;
                continue;
            }
            // sendmmsg may send fewer than asked; only the first r messages from done are counted,
            // and the loop resumes after them.
            for (size_t i = done; i < done + static_cast<size_t>(r); ++i) {
                result.bytes += static_cast<int64_t>(datagrams[first + i].iov_len);
            }
            result.datagrams += r;
            done += static_cast<size_t>(r);
        }
    }
}

}  // namespace tamor::bench
