#pragma once

#include <cstdint>
#include <span>

namespace tamor {

// Little-endian fields of trace-file blocks and records. Callers check the bounds first.
inline uint64_t leBytes(std::span<const uint8_t> bytes, size_t at, size_t width) noexcept {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

// The parameters of one whole 16-byte record.
struct TraceRecordBytes {
    std::span<const uint8_t, 16> bytes;

    int64_t rawTime() const noexcept {
        return static_cast<int64_t>(leBytes(bytes, 0, 8) & 0x00FF'FFFF'FFFF'FFFFULL);
    }
    int32_t eventId() const noexcept { return bytes[7]; }
    int32_t traceId() const noexcept { return static_cast<int16_t>(leBytes(bytes, 8, 2)); }
    int32_t p16() const noexcept { return static_cast<int32_t>(leBytes(bytes, 10, 2)); }
    int32_t p32() const noexcept { return static_cast<int32_t>(leBytes(bytes, 12, 4)); }
    int64_t p32u() const noexcept { return static_cast<int64_t>(leBytes(bytes, 12, 4)); }
    // Signed 48-bit.
    int64_t p48() const noexcept {
        const uint64_t raw = leBytes(bytes, 10, 6);
        return static_cast<int64_t>(raw << 16) >> 16;
    }
};

}  // namespace tamor
