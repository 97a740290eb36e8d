#pragma once

#include <cstdint>
#include <memory>

namespace tamor {

// The packet spec of a stream as the packet analyser read it from a header. The trace records
// it packed into the 16-bit parameter of a packet-spec event:
//   bits 0-2 format code, 3-7 parity count (31 for 31 or more), 8-10 cipher algorithm,
//   11-12 key length code, 13 authentication flag.
struct TraceSpecInfo {
    int32_t format = -1;
    int32_t parity = -1;
    int32_t cryptAlgo = -1;
    int32_t keyLength = -1;
    int32_t auth = -1;
    // -1 when built by the pipeline; the trace analysis fills it.
    int32_t videoFormat = -1;

    // The largest parity count the packed field holds; a recorded 31 may stand for more.
    static constexpr int32_t PARITY_LIMIT = 31;

    // All fields -1: no packet spec known.
    static const TraceSpecInfo NONE;
    // The one shared NONE, for records and objects that hold a packet spec by pointer.
    static const std::shared_ptr<const TraceSpecInfo>& none();

    bool isNone() const noexcept { return *this == NONE; }
    // The parity count is exact: known and below the packed field's limit. A packet spec whose
    // parity was recorded as 31 cannot tell media slices from parity packets in a block.
    bool parityExact() const noexcept { return parity >= 0 && parity < PARITY_LIMIT; }

    // The 16-bit parameter of a packet-spec event for a stream of this media kind (1 video,
    // 2 audio, 3 metadata): each field masked to its bits, the parity capped at 31.
    int32_t pack(int32_t mediaKind) const noexcept;
    // The packet spec that a packet-spec event's parameter describes; videoFormat is the format for
    // the video kind (1), else -1.
    static TraceSpecInfo unpack(int32_t p16, int32_t mediaKind) noexcept;

    bool operator==(const TraceSpecInfo&) const = default;
};

inline constexpr TraceSpecInfo TraceSpecInfo::NONE{};

}  // namespace tamor
