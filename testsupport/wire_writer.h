#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tamor::sim {

// Big-endian writer over a fixed byte span, written for the simulator so that it shares no
// code with the receiver's readers. Every store is bounds-checked (std::out_of_range).
class WireWriter {
  public:
    explicit WireWriter(std::span<uint8_t> bytes) : bytes_(bytes) {}

    void put8(size_t pos, uint8_t value);
    void put16(size_t pos, uint16_t value);
    void put32(size_t pos, uint32_t value);
    void put64(size_t pos, uint64_t value);
    void putBytes(size_t pos, std::span<const uint8_t> values);

  private:
    void check(size_t pos, size_t width) const;

    std::span<uint8_t> bytes_;
};

}  // namespace tamor::sim
