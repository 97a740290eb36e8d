#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tamor::bench {

// Sends datagrams in order on a connected UDP socket. Runs of equal length go out as one UDP
// segmentation offload send each, which the kernel cuts into the datagrams again (the receiver
// sees ordinary datagrams), so one thread sends over twice the datagrams per second it could
// with sendmmsg; a kernel without it gets sendmmsg. Safe to use from several threads.
class DatagramSender {
  public:
    struct Result {
        int64_t datagrams = 0;
        int64_t bytes = 0;
        int64_t failures = 0;  // datagrams the kernel refused (ENOBUFS and the like)
    };

    explicit DatagramSender(int fd) : fd_(fd) {}

    // Sends datagrams[0, count) in this order.
    Result send(const iovec* datagrams, size_t count) const;

  private:
    // The datagrams of one segmentation send starting at first.
    static size_t runLength(const iovec* datagrams, size_t first, size_t count);
    // Sends a run with segmentation; false when the kernel does not offer it.
    bool sendSegmented(const iovec* run, size_t length, Result& result) const;
    void sendEach(const iovec* datagrams, size_t count, Result& result) const;

    const int fd_;
    mutable std::atomic<bool> segmentation_{true};  // until the kernel refuses it
};

}  // namespace tamor::bench
