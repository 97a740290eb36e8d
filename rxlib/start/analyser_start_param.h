#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tamor {

// What an analyser's start takes from the stream's start parameters. The key and IV bytes stay
// the caller's: they are read during start only and kept nowhere but in the platform's cipher
// contexts. A span without data means none.
struct AnalyserStartParam {
    static constexpr int32_t UNICAST = 1;
    static constexpr int32_t MULTICAST = 2;
    static constexpr int32_t USB = 3;

    int32_t connectType = 0;
    int32_t group = 0;
    std::optional<std::string> bindAddress;
    std::optional<std::string> address;  // unicast source or multicast group
    int32_t videoPort = 0;
    int32_t audioPort = 0;
    int32_t metaPort = 0;
    std::span<const uint8_t> secretKey;
    std::span<const uint8_t> authKey;
    std::span<const uint8_t> iv;  // the stream's 8 IV bytes
};

}  // namespace tamor
