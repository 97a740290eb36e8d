#pragma once

#include <cstdint>

#include "rxlib/data/buffer.h"

namespace tamor {

// One delivered unit as the pipeline hands it on: data is a view on the restorer's frame buffer
// whose window (index, size) holds the unit's bytes. The C record of the same name is filled
// from it just before a host function is called.
struct TamorOutputInfo {
    Buffer data;
    int64_t pts = 0;
    int64_t dts = 0;
    int32_t kind = 0;       // 1 video, 2 audio, 3 metadata
    int32_t format = 0;     // media format of the unit
    int32_t frameType = 0;  // 0 none, 1 IDR, 2 reference slice, 3 non-reference slice
};

// Passed with a unit only when some of its media slices were lost.
struct TamorDataLostInfo {
    int32_t totalSlices = 0;
    int32_t lostSlices = 0;
};

}  // namespace tamor
