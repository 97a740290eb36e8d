#pragma once

#include <cstdint>

#include "rxlib/data/buffer.h"
#include "rxlib/data/stream_kind.h"

namespace tamor {

// One media slice, or the media part of one assembled FEC block, inside the analyser's ring.
class MediaSliceInfo : public Buffer {
  public:
    MediaSliceInfo() = default;
    explicit MediaSliceInfo(const Buffer& window) : Buffer(window) {}

    int64_t sliceIndex = 0;  // running number of slices handed on by the checker
    int64_t pts = 0;         // of the header that opened the block or frame
    int64_t dts = 0;
    int64_t receiveTime = 0;     // steady-clock ns of the block's or frame's first packet
    StreamKind kind{};           // None until the checker sets it
    int32_t format = 0;          // format code from the first packet of the start
    int32_t tms = 0;             // total media slices of the frame
    bool isLast = false;         // completes its frame
    bool discontinuity = false;  // a loss before this slice may have cut a frame
    bool firstOfFrame = false;   // begins its frame: one still open before it was cut
    // Its bytes are the analyser's copy of a packet without FEC, which counts against the
    // analyser's payload budget until the slice is dropped.
    bool payloadCopy = false;
    // Slices of units dropped at intake before this one: the next delivered unit's loss record
    // counts them (in total and lost).
    int32_t droppedSlicesBefore = 0;
};

}  // namespace tamor
