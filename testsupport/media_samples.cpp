/*
 * Builds synthetic media payloads for tests: pattern bytes, a JPEG skeleton, an ADTS AAC frame and
 * a live-view container. Every body comes from patternBytes, so the same arguments always give the
 * same bytes.
 */
#include "testsupport/media_samples.h"

#include <array>
#include <stdexcept>

#include "testsupport/wire_writer.h"

namespace tamor::sim {

std::vector<uint8_t> patternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    // The seed is scrambled into a 32-bit start state. Each byte then takes one xorshift step (13,
    // 17, 5) and keeps the top 8 bits of the state.
    uint32_t x = seed * 2654435761U + 0x9E3779B9U;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

std::vector<uint8_t> makeJpeg(uint16_t width, uint16_t height, size_t bodyBytes) {
    std::vector<uint8_t> out = {0xFF, 0xD8,                    // SOI
                                0xFF, 0xC0, 0x00, 0x11, 0x08,  // SOF0, length 17, 8 bit
                                0,    0,    0,    0,    0x03,  // height, width, 3 comps
                                0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01,
                                0xFF, 0xDA, 0x00, 0x0C, 0x03,  // SOS, length 12
                                0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    WireWriter w(out);
    // Overwrites the zero placeholders in SOF0: height at offsets 7 and 8, width at 9 and 10.
    w.put16(7, height);
    w.put16(9, width);
    // Entropy-coded bytes never hold 0xFF, so no marker appears before EOI.
    for (uint8_t b : patternBytes(bodyBytes, width ^ (uint32_t{height} << 16))) {
        // Because 0xFF becomes 0xFE, the scan body differs from patternBytes wherever the pattern
        // holds 0xFF.
        out.push_back(b == 0xFF ? 0xFE : b);
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

std::vector<uint8_t> makeAdtsFrame(int32_t sampleRate, int32_t channels, size_t payloadBytes) {
    static constexpr std::array<int32_t, 13> kRates = {
        96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    uint32_t index = 0;
    // A linear search gives the ADTS frequency index; for example, 48000 gives 3. An unlisted rate
    // ends at 13, which is rejected below.
    while (index < kRates.size() && kRates[index] != sampleRate) {
        ++index;
    }
    const size_t frameLength = 7 + payloadBytes;
    // The ADTS frame length field has 13 bits, so payloadBytes can be at most 8184.
    if (index == kRates.size() || channels < 0 || channels > 7 || frameLength > 0x1FFF) {
        throw std::invalid_argument("makeAdtsFrame: rate, channels or length out of range");
    }
    const auto ch = static_cast<uint32_t>(channels);
    const auto len = static_cast<uint32_t>(frameLength);
    // For 48000 Hz, 2 channels and 200 payload bytes (length 207), bytes 2 to 5 come out as 0x4C,
    // 0x80, 0x19, 0xFF.
    std::vector<uint8_t> out = {
        0xFF,
        0xF1,  // syncword, MPEG-4, layer 0, no CRC
        static_cast<uint8_t>((1U << 6) | (index << 2) | (ch >> 2)),  // AAC LC
        static_cast<uint8_t>(((ch & 3U) << 6) | (len >> 11)),
        static_cast<uint8_t>(len >> 3),
        static_cast<uint8_t>(((len & 7U) << 5) | 0x1F),  // buffer fullness 0x7FF
        0xFC,
    };
    // The payload seed mixes the rate and channel count, so different audio shapes carry different
    // bytes.
    const auto payload = patternBytes(payloadBytes, static_cast<uint32_t>(sampleRate) + ch);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> makeLiveViewFrame(const std::vector<uint8_t>& jpeg,
                                       const std::vector<uint8_t>& focal) {
    std::vector<uint8_t> out(16);
    WireWriter w(out);
    const auto jpegSize = static_cast<uint32_t>(jpeg.size());
    // The JPEG starts right after the 16-byte directory and the focal record right after the JPEG.
    // A 300-byte JPEG with a 40-byte record gives 16, 300, 316, 40.
    w.put32(0, 16);
    w.put32(4, jpegSize);
    w.put32(8, 16 + jpegSize);
    w.put32(12, static_cast<uint32_t>(focal.size()));
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    out.insert(out.end(), focal.begin(), focal.end());
    return out;
}

}  // namespace tamor::sim
