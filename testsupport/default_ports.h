#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tamor::sim {

// Where a camera sends when the host starts a stream with port 0 (the receiver's defaults).
struct StreamPorts {
    uint16_t video;
    uint16_t audio;
    uint16_t meta;
};

inline constexpr StreamPorts kUnicastPorts{55001, 55003, 55005};

// Multicast group 1 to 5: ports 10 * group above the unicast ones.
inline StreamPorts multicastPorts(int group) {
    if (group < 1 || group > 5) {
        throw std::invalid_argument("multicast group must be 1 to 5");
    }
    const auto step = static_cast<uint16_t>(10 * group);
    return {static_cast<uint16_t>(55001 + step), static_cast<uint16_t>(55003 + step),
            static_cast<uint16_t>(55005 + step)};
}

// Default group address: 239.0.0.5, .10, .15, .20, .25 for groups 1 to 5.
inline std::string multicastGroupAddress(int group) {
    if (group < 1 || group > 5) {
        throw std::invalid_argument("multicast group must be 1 to 5");
    }
    return "239.0.0." + std::to_string(5 * group);
}

}  // namespace tamor::sim
