#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tamor::pf {

// One datagram of a batch: a view on its slot, valid until the batch is filled again.
struct Datagram {
    const uint8_t* bytes;
    size_t length;    // the datagram's real length, also when it did not fit its slot
    bool truncated;   // longer than the slot: bytes hold only its start
    uint32_t source;  // sender's IPv4 address, network byte order
};

// Reads up to `count` datagrams of one socket with a single non-blocking recvmmsg and hands them
// out one by one. The slots are one anonymous mapping reserved at full size, so pages the kernel
// never writes stay non-resident: short datagrams touch only the first page of their slot.
// Everything is allocated once; filling and taking allocate nothing. Used by one thread at a time.
class DatagramBatch {
  public:
    // nullptr when the memory cannot be had.
    static std::unique_ptr<DatagramBatch> create(size_t count, size_t slotBytes) noexcept;

    ~DatagramBatch();
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // Only when empty: reads what the socket holds, up to count datagrams. 0 when at least one
    // was read, else the errno (EAGAIN: the socket is empty).
    int fill(int fd) noexcept;
    bool empty() const noexcept { return next_ == filled_; }
    size_t remaining() const noexcept { return filled_ - next_; }
    // The bytes the last fill read, as the datagrams' real lengths.
    size_t bytes() const noexcept { return bytes_; }
    // The last fill read fewer than count datagrams: the socket was empty when it ended, so the
    // next read is better preceded by a wait.
    bool drained() const noexcept { return drained_; }
    // Only when not empty: the next datagram in arrival order.
    Datagram take() noexcept;
    // Only when not empty: the sender of the datagram take would hand out.
    uint32_t nextSource() const noexcept { return sources_[next_].sin_addr.s_addr; }

    size_t slotBytes() const noexcept { return slotBytes_; }

  private:
    DatagramBatch(uint8_t* slots, size_t count, size_t slotBytes);

    uint8_t* const slots_;  // count * slotBytes bytes, mapped
    const size_t count_;
    const size_t slotBytes_;
    std::vector<iovec> vectors_;
    std::vector<sockaddr_in> sources_;
    std::vector<mmsghdr> messages_;
    size_t filled_ = 0;
    size_t next_ = 0;
    size_t bytes_ = 0;
    bool drained_ = false;
};

}  // namespace tamor::pf
