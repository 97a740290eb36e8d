#pragma once

#include <cstdint>
#include <span>

namespace tamor {

// Big-endian access to plain byte arrays at absolute positions. Every position is checked
// against the array; a failure throws std::out_of_range. The writers check each byte just before
// storing it, so a value that does not fit leaves its leading bytes stored.
int32_t read16(std::span<const uint8_t> array, int32_t pos);  // 0..65535
int32_t read32(std::span<const uint8_t> array, int32_t pos);
int64_t read64(std::span<const uint8_t> array, int32_t pos);
void write16(std::span<uint8_t> array, int32_t pos, int32_t value);  // low 16 bits
void write32(std::span<uint8_t> array, int32_t pos, int32_t value);
void write64(std::span<uint8_t> array, int32_t pos, int64_t value);

}  // namespace tamor
