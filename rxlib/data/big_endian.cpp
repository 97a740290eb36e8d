/*
 * Reads and writes big-endian integers of 2, 4 and 8 bytes at absolute positions of a byte span.
 * The readers check the whole range once through readable before touching any byte. The writers go
 * through store, which checks each byte position just before writing it, most significant byte
 * first.
 */
#include "rxlib/data/big_endian.h"

#include <stdexcept>
#include <string>

namespace tamor {

namespace {

// Checks every byte position before any is read.
const uint8_t* readable(std::span<const uint8_t> array, int32_t pos, int width) {
    // The sum is taken in 64 bits so a pos near the int32_t limit plus width cannot overflow; e.g.
    // pos 6, width 4 on 8 bytes gives 10 > 8 and throws.
    if (pos < 0 || int64_t{pos} + width > static_cast<int64_t>(array.size())) {
        throw std::out_of_range("read of " + std::to_string(width) + " bytes at " +
                                std::to_string(pos) + " in array of " +
                                std::to_string(array.size()));
    }
    return array.data() + pos;
}

template <int Width>
void store(std::span<uint8_t> array, int32_t pos, uint64_t value) {
    for (int k = 0; k < Width; ++k) {
        int64_t at = int64_t{pos} + k;
        if (at < 0 || at >= static_cast<int64_t>(array.size())) {
            throw std::out_of_range("write at " + std::to_string(at) + " in array of " +
                                    std::to_string(array.size()));
        }
        // Byte k takes bits from the top down: for Width 2 and value 0x1234, k 0 stores value >> 8
        // (0x12) and k 1 stores 0x34.
        array[static_cast<size_t>(at)] = static_cast<uint8_t>(value >> (8 * (Width - 1 - k)));
    }
}

}  // namespace

int32_t read16(std::span<const uint8_t> array, int32_t pos) {
    const uint8_t* p = readable(array, pos, 2);
    // No sign extension: bytes FF FF give 65535.
    return (int32_t{p[0]} << 8) | p[1];
}

int32_t read32(std::span<const uint8_t> array, int32_t pos) {
    const uint8_t* p = readable(array, pos, 4);
    // Assembled unsigned, then cast, so a leading byte of 0x80 or more gives a negative result.
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | p[3]);
}

int64_t read64(std::span<const uint8_t> array, int32_t pos) {
    const uint8_t* p = readable(array, pos, 8);
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) {
        v = (v << 8) | p[k];
    }
    return static_cast<int64_t>(v);
}

void write16(std::span<uint8_t> array, int32_t pos, int32_t value) {
    // The cast keeps the bit pattern, and store<2> writes only the low 16 bits, so 0x12345 stores
    // 23 45.
    store<2>(array, pos, static_cast<uint32_t>(value));
}

void write32(std::span<uint8_t> array, int32_t pos, int32_t value) {
    store<4>(array, pos, static_cast<uint32_t>(value));
}

void write64(std::span<uint8_t> array, int32_t pos, int64_t value) {
    store<8>(array, pos, static_cast<uint64_t>(value));
}

}  // namespace tamor
