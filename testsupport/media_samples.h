#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamor::sim {

// Bytes derived from (seed, position): a delivered copy can be checked byte for byte.
std::vector<uint8_t> patternBytes(size_t size, uint32_t seed);

// A baseline JPEG skeleton: SOI, SOF0 with the size, a scan of bodyBytes pattern bytes, EOI.
std::vector<uint8_t> makeJpeg(uint16_t width, uint16_t height, size_t bodyBytes = 256);

// One AAC frame with a 7-byte ADTS header (MPEG-4, AAC LC, no CRC) and payloadBytes of pattern.
// sampleRate must be one of the ADTS sampling frequencies; channels 0 to 7.
std::vector<uint8_t> makeAdtsFrame(int32_t sampleRate, int32_t channels, size_t payloadBytes = 200);

// A live-view frame (video format 3): a 16-byte directory of big-endian (JPEG offset, JPEG size,
// focal offset, focal size), then the JPEG, then the focal-frame record.
std::vector<uint8_t> makeLiveViewFrame(const std::vector<uint8_t>& jpeg,
                                       const std::vector<uint8_t>& focal);

}  // namespace tamor::sim
