#pragma once

#include <cstdint>

namespace tamor {

// The trace that the settings force at stream start.
struct TraceSetting {
    // Record count; 0 means the default count.
    int32_t bufferNum = 0;
    // The trace wraps around.
    bool isRingBuffer = false;

    bool operator==(const TraceSetting&) const = default;
};

}  // namespace tamor
