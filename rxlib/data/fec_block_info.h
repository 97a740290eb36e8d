#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rxlib/data/buffer.h"
#include "rxlib/data/media_slice_info.h"

namespace tamor {

// One FEC block handed to the recoverer: the window holds the payloads of its positions back to
// back (media slices, then parity packets; a lost position is one zeroed payload unit).
class FecBlockInfo : public Buffer {
  public:
    static constexpr int32_t PRESENT = 1;
    static constexpr int32_t LOST = -1;

    FecBlockInfo() = default;
    explicit FecBlockInfo(const Buffer& window) : Buffer(window) {}

    std::shared_ptr<std::vector<int32_t>> slotMap;  // per position: PRESENT or LOST
    std::shared_ptr<MediaSliceInfo> sliceInfo;      // the slice built for the block
    int32_t msCount = 0;                            // media slices in the block (fbs - ppCount)
    int32_t ppCount = 0;                            // parity packets per block
};

}  // namespace tamor
