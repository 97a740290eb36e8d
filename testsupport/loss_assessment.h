#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "testsupport/sent_records.h"

namespace tamor::sim {

// What a set of lost packets means for one FEC block: the ground truth, not a prediction of
// the receiver's bookkeeping.
struct BlockLoss {
    std::vector<int32_t> lostPositions;  // positions in the block, media first
    int32_t lostMedia = 0;
    int32_t lostParity = 0;
    bool recoverable = true;  // losses do not exceed the parity count
};

struct FrameLoss {
    int32_t totalSlices = 0;        // the frame's tms
    int32_t lostSlices = 0;         // media slices that cannot come back
    bool anyLoss = false;           // some packet of the frame (parity included) was lost
    std::vector<BlockLoss> blocks;  // one per FEC block; empty without FEC

    bool intact() const { return lostSlices == 0; }
};

// lostSeqs holds the full sequence numbers that never reach the receiver intact (dropped,
// malformed, or corrupted on an authenticated stream). Without FEC every lost datagram is a
// lost slice.
FrameLoss assessLoss(const SentFrame& frame, const std::set<int64_t>& lostSeqs);

// The frame as the receiver assembles it when every block with losses beyond its parity still
// saw its parity positions accounted for (the recovery ran and failed): each lost media unit
// is zeros. FEC frames only; std::invalid_argument otherwise.
std::vector<uint8_t> withLostUnitsZeroed(const SentFrame& frame, const FrameLoss& loss);

}  // namespace tamor::sim
