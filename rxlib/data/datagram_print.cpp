#include "rxlib/data/datagram_print.h"

#include <cstring>

namespace tamor {

namespace {

constexpr int32_t kHeaderSize = 64;
constexpr int32_t kAuthAt = 58;
constexpr int32_t kTagLength = 32;

// Up to eight bytes at offset, as far as the datagram reaches.
uint64_t wordAt(const uint8_t* bytes, int32_t size, int32_t offset) noexcept {
    uint64_t word = 0;
    if (offset >= 0 && offset < size) {
        const int32_t n = size - offset < 8 ? size - offset : 8;
        std::memcpy(&word, bytes + offset, static_cast<size_t>(n));
    }
    return word;
}

uint64_t mix(uint64_t h, uint64_t word) noexcept {
    h ^= word + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ULL;
    return h ^ (h >> 29);
}

}  // namespace

uint64_t datagramPrint(const uint8_t* bytes, int32_t size) noexcept {
    // Number, block and pts: a repeat has them too, and they tell apart datagrams that share a
    // payload.
    uint64_t h = mix(static_cast<uint64_t>(size), wordAt(bytes, size, 8));
    h = mix(h, wordAt(bytes, size, 32));
    const bool tagged =
        size >= kHeaderSize + kTagLength && static_cast<int8_t>(bytes[kAuthAt]) != 0;
    if (tagged) {
        // The tag covers the whole datagram.
        h = mix(h, wordAt(bytes, size, size - kTagLength));
        h = mix(h, wordAt(bytes, size, size - kTagLength + 8));
    } else {
        const int32_t payload = size - kHeaderSize;
        h = mix(h, wordAt(bytes, size, 40));
        h = mix(h, wordAt(bytes, size, kHeaderSize));
        h = mix(h, wordAt(bytes, size, kHeaderSize + payload / 2));
        h = mix(h, wordAt(bytes, size, size - 8));
    }
    return h == 0 ? 1 : h;
}

}  // namespace tamor
