#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include <sanitizer/asan_interface.h>

#include "rxlib/data/buffer.h"
#include "rxlib/data/packet_data_info.h"

namespace tamor::fuzz {

// The inputs of the datagram targets: one flags byte, then datagrams, each a 2-byte big-endian
// length and that many bytes (a shorter rest is the last datagram).
class DatagramInput {
  public:
    explicit DatagramInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint8_t flags() {
        if (bytes_.empty()) {
            return 0;
        }
        const uint8_t f = bytes_[0];
        bytes_ = bytes_.subspan(1);
        return f;
    }

    bool next(std::span<const uint8_t>& datagram) {
        if (bytes_.size() < 2) {
            return false;
        }
        const size_t length =
            std::min<size_t>((size_t{bytes_[0]} << 8) | bytes_[1], bytes_.size() - 2);
        datagram = bytes_.subspan(2, length);
        bytes_ = bytes_.subspan(2 + length);
        return true;
    }

  private:
    std::span<const uint8_t> bytes_;
};

// One receive array, made once and reused for every datagram, so that an input costs no
// allocation. Each datagram is placed so that it ends where the array ends, and its window's
// storage starts offset bytes (zeroed) before it, exactly as an array of its own would be. A read
// past the datagram leaves the allocation; the array before the storage is poisoned for the
// address sanitizer (to its 8-byte granules). Records of an earlier datagram must be gone before
// the next one is placed.
class ReceiveArea {
  public:
    static constexpr int32_t kMaxOffset = 128;
    static constexpr int32_t kBytes = 65535 + kMaxOffset;

    ReceiveArea() : array_(Buffer::zeroedStorage(kBytes)) {}

    PacketDataInfo place(std::span<const uint8_t> datagram, int32_t offset, int64_t receiveTime) {
        const auto size = static_cast<int32_t>(datagram.size());
        const int32_t before = kBytes - size - offset;
        uint8_t* const start = array_.get() + before;
        ASAN_POISON_MEMORY_REGION(array_.get(), static_cast<size_t>(before));
        ASAN_UNPOISON_MEMORY_REGION(start, static_cast<size_t>(offset + size));
        std::memset(start, 0, static_cast<size_t>(offset));
        if (size > 0) {
            std::memcpy(start + offset, datagram.data(), datagram.size());
        }
        // Shares the array's ownership, points at the datagram's own storage.
        Buffer window(Buffer::Storage(array_, start), offset + size, offset, size);
        return PacketDataInfo(window, receiveTime);
    }

  private:
    Buffer::Storage array_;
};

inline bool windowInside(const Buffer& b) {
    return b.index >= 0 && b.size >= 0 && int64_t{b.index} + b.size <= b.capacity();
}

}  // namespace tamor::fuzz
