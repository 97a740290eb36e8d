#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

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

// The datagram in a receive array of its own, at offset (as the receive area places them).
inline PacketDataInfo packetOf(std::span<const uint8_t> datagram, int32_t offset,
                               int64_t receiveTime) {
    Buffer b = Buffer::create(static_cast<int32_t>(datagram.size()) + offset);
    if (!datagram.empty()) {
        std::memcpy(b.storage().get() + offset, datagram.data(), datagram.size());
    }
    b.index = offset;
    b.size = static_cast<int32_t>(datagram.size());
    return PacketDataInfo(b, receiveTime);
}

inline bool windowInside(const Buffer& b) {
    return b.index >= 0 && b.size >= 0 && int64_t{b.index} + b.size <= b.capacity();
}

}  // namespace tamor::fuzz
