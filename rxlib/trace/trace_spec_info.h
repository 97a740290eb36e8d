#pragma once

#include <cstdint>

namespace tamor {

// The packet spec of a traced object as the packet analyser last saw it in a header.
struct TraceSpecInfo {
    int32_t format = -1;
    int32_t ppCount = -1;
    int32_t cryptAlgo = -1;
    int32_t keyLength = -1;
    int32_t auth = -1;
    // -1 when built by the pipeline; the trace analysis fills it.
    int32_t videoFormat = -1;

    // All fields -1: no spec known.
    static const TraceSpecInfo NONE;

    bool isNone() const noexcept { return *this == NONE; }
    bool operator==(const TraceSpecInfo&) const = default;
};

inline constexpr TraceSpecInfo TraceSpecInfo::NONE{};

}  // namespace tamor
