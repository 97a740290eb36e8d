#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "rxlib/data/buffer.h"

namespace tamor {

// Reads the sampling rate and channel configuration from the fixed part of an ADTS header.
// The CRC, the frame length and any further frames are not read. Nothing is kept between calls.
class AACParser {
  public:
    struct ADTSInfo {
        int32_t profile = 0;     // the 2-bit profile field (audio object type - 1)
        int32_t sampleRate = 0;  // Hz
        int32_t channels = 0;    // the 3-bit channel configuration, 0..7
    };
    // Receives the reason a header was refused; may be empty.
    using Report = std::function<void(const std::string&)>;

    // The header at the start of the buffer's window (cut to its storage).
    static std::optional<ADTSInfo> getADTSInfo(const Buffer& buffer, const Report& report);
    // The header at the start of data. Bytes missing at the end read as 0.
    static std::optional<ADTSInfo> getADTSInfo(std::span<const uint8_t> data, const Report& report);
};

}  // namespace tamor
