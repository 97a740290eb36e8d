/*
 * Stores big-endian integers and raw bytes at absolute offsets in a span it does not own. Every
 * store goes through check first, so a bad offset throws before any byte is written.
 */
#include "testsupport/wire_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tamor::sim {

void WireWriter::check(size_t pos, size_t width) const {
    // pos is tested before size - pos is computed, so the subtraction cannot wrap. Example: size
    // 64, pos 62, width 4 throws because 4 > 2.
    if (pos > bytes_.size() || width > bytes_.size() - pos) {
        throw std::out_of_range("WireWriter: " + std::to_string(width) + " bytes at " +
                                std::to_string(pos) + " beyond " + std::to_string(bytes_.size()));
    }
}

void WireWriter::put8(size_t pos, uint8_t value) {
    check(pos, 1);
    bytes_[pos] = value;
}

void WireWriter::put16(size_t pos, uint16_t value) {
    check(pos, 2);
    // The high byte goes first: 0x1234 is written as 0x12 then 0x34.
    bytes_[pos] = static_cast<uint8_t>(value >> 8);
    bytes_[pos + 1] = static_cast<uint8_t>(value);
}

void WireWriter::put32(size_t pos, uint32_t value) {
    check(pos, 4);
    for (size_t i = 0; i < 4; ++i) {
        // The shift falls by 8 per byte (24, 16, 8, 0), giving most significant first.
        bytes_[pos + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

void WireWriter::put64(size_t pos, uint64_t value) {
    check(pos, 8);
    for (size_t i = 0; i < 8; ++i) {
        bytes_[pos + i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    }
}

void WireWriter::putBytes(size_t pos, std::span<const uint8_t> values) {
    check(pos, values.size());
    std::copy(values.begin(), values.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace tamor::sim
