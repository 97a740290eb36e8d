#pragma once

#include <cstdint>

#include "rxlib/data/buffer.h"
#include "rxlib/data/media_slice_info.h"

namespace tamor {

// The stream constants the checker takes from the first packet of a start, and the numbering
// of the slices it hands on. Shared by the no-FEC path and the FEC block assembly.
struct CheckStream {
    static constexpr int32_t UNIT_SIZE = 1408;       // payload slot without authentication tag
    static constexpr int32_t AUTH_UNIT_SIZE = 1376;  // payload slot when the tag follows it
    static constexpr int32_t MAX_BLOCK_POSITIONS = 255;
    static constexpr int32_t MAX_BLOCK_BYTES = MAX_BLOCK_POSITIONS * UNIT_SIZE;

    StreamKind kind = StreamKind::None;
    int32_t format = 0;
    int32_t unitSize = 0;
    int32_t ppCount = 0;
    int64_t nextSliceIndex = 0;
    // The next FEC slice follows a loss that may have cut a frame.
    bool discontinuity = false;
    // The next FEC slice begins a frame: a frame without FEC before it was cut short.
    bool frameCut = false;

    int32_t parityBytes() const noexcept { return unitSize * ppCount; }

    // A slice over `window` with the next slice number. FEC slices carry and clear the
    // discontinuity and frame-cut flags; no-FEC slices never carry them.
    MediaSliceInfo makeSlice(const Buffer& window, int64_t pts, int64_t dts, int64_t receiveTime,
                             int32_t tms, bool isLast, bool fec) {
        MediaSliceInfo slice(window);
        slice.sliceIndex = nextSliceIndex++;
        slice.pts = pts;
        slice.dts = dts;
        slice.receiveTime = receiveTime;
        slice.kind = kind;
        slice.format = format;
        slice.tms = tms;
        slice.isLast = isLast;
        if (fec) {
            slice.discontinuity = discontinuity;
            discontinuity = false;
            slice.firstOfFrame = frameCut;
            frameCut = false;
        } else {
            slice.payloadCopy = true;
        }
        return slice;
    }
};

}  // namespace tamor
