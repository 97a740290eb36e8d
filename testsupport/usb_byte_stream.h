#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "testsupport/seeded_random.h"
#include "testsupport/sent_records.h"

namespace tamor::sim {

// The camera's USB monitoring stream: packets of all kinds laid back to back with nothing in
// between (the receiver finds each packet by its magic). Append the kinds in the order the
// camera would interleave them.
class UsbByteStream {
  public:
    void append(const std::vector<Datagram>& packets);
    void appendRaw(std::span<const uint8_t> bytes);
    // A bare magic: the receiver hands on a packet only when the next magic arrives, so end a
    // stream with this to get its last packet delivered.
    void appendTerminator();

    const std::vector<uint8_t>& bytes() const { return bytes_; }

    // The stream cut into chunks of chunkSize bytes (the last may be shorter).
    std::vector<std::span<const uint8_t>> chunks(size_t chunkSize) const;
    // The stream cut into chunks of 1..maxChunk bytes chosen from the seed.
    std::vector<std::span<const uint8_t>> randomChunks(uint64_t seed, size_t maxChunk) const;

  private:
    std::vector<uint8_t> bytes_;
};

}  // namespace tamor::sim
