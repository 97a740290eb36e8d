#include "streamrecv_pf/datagram_batch.h"

#include <sys/mman.h>

#include <cerrno>
#include <new>

namespace tamor::pf {

std::unique_ptr<DatagramBatch> DatagramBatch::create(size_t count, size_t slotBytes) noexcept {
    if (count == 0 || slotBytes == 0) {
        return nullptr;
    }
    // MAP_NORESERVE: the full size is address space only until the kernel writes a page.
    void* slots = ::mmap(nullptr, count * slotBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (slots == MAP_FAILED) {
        return nullptr;
    }
    // A huge page would make the first write to a slot resident for many slots at once. Only a
    // hint: where it is refused the slots still work.
    ::madvise(slots, count * slotBytes, MADV_NOHUGEPAGE);
    try {
        return std::unique_ptr<DatagramBatch>(
            new DatagramBatch(static_cast<uint8_t*>(slots), count, slotBytes));
    } catch (const std::bad_alloc&) {
        ::munmap(slots, count * slotBytes);
        return nullptr;
    }
}

DatagramBatch::DatagramBatch(uint8_t* slots, size_t count, size_t slotBytes)
    : slots_(slots),
      count_(count),
      slotBytes_(slotBytes),
      vectors_(count),
      sources_(count),
      messages_(count) {
    for (size_t i = 0; i < count; ++i) {
        vectors_[i] = {slots_ + i * slotBytes, slotBytes};
        msghdr& header = messages_[i].msg_hdr;
        header.msg_name = &sources_[i];
        header.msg_namelen = sizeof(sockaddr_in);
        header.msg_iov = &vectors_[i];
        header.msg_iovlen = 1;
    }
}

DatagramBatch::~DatagramBatch() {
    ::munmap(slots_, count_ * slotBytes_);
}

int DatagramBatch::fill(int fd) noexcept {
    // The kernel rewrote only the headers of the datagrams it delivered last time.
    for (size_t i = 0; i < filled_; ++i) {
        messages_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        messages_[i].msg_hdr.msg_flags = 0;
    }
    // MSG_TRUNC: each msg_len is the datagram's real length, so a cut one is never taken whole.
    int n = ::recvmmsg(fd, messages_.data(), static_cast<unsigned>(count_),
                       MSG_DONTWAIT | MSG_TRUNC, nullptr);
    drained_ = n < static_cast<int>(count_);
    if (n <= 0) {
        const int err = n < 0 ? errno : EAGAIN;
        filled_ = next_ = 0;
        bytes_ = 0;
        return err;
    }
    filled_ = static_cast<size_t>(n);
    next_ = 0;
    bytes_ = 0;
    for (size_t i = 0; i < filled_; ++i) {
        bytes_ += messages_[i].msg_len;
    }
    return 0;
}

Datagram DatagramBatch::take() noexcept {
    const mmsghdr& message = messages_[next_];
    const size_t i = next_++;
    const size_t length = message.msg_len;
    const bool truncated = length > slotBytes_ || (message.msg_hdr.msg_flags & MSG_TRUNC) != 0;
    return {slots_ + i * slotBytes_, length, truncated, sources_[i].sin_addr.s_addr};
}

}  // namespace tamor::pf
