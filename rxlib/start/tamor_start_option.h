#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"

namespace tamor {

// The start option as the library keeps it: ports, down-time limit and copies of the keys.
// Options made by the Java binding carry no length codes; those converted from the C record do.
struct TamorStartOption {
    int32_t videoPort = 0;      // 0 = default, else 49152 to 65535
    int32_t audioPort = 0;      // 0 = default, -1 = no audio receiver
    int32_t metaPort = 0;       // 0 = default, -1 = no metadata receiver
    int32_t downTimeLimit = 0;  // units of 2^20 ns; 0 or negative = off
    std::optional<std::vector<uint8_t>> secretKey;
    std::optional<std::vector<uint8_t>> iv;
    std::optional<std::vector<uint8_t>> authKey;
    std::optional<int32_t> secretKeyLen;  // 0 none, 1 = 16 bytes, 2 = 32 bytes
    std::optional<int32_t> authKeyLen;    // 0 none, 1 = 32 bytes

    static constexpr int32_t IV_SIZE = 8;

    // Converts the host's C record; null gives all zeros and no keys. Key bytes are copied only
    // for a known length code, so an unknown code reaches validation without a key. Throws
    // TamorError -7 when a key is given with length code 0.
    static TamorStartOption from(const ::TamorStartOption* option);
};

}  // namespace tamor
