/*
 * Checks a recovery block's counts, slot map and window before the erasure decoder rebuilds it in
 * place, and counts the media positions still lost after a failed decode.
 */
#include "rxlib/fec/fec_block_recovery.h"

#include <algorithm>

namespace tamor {

int32_t FecBlockRecovery::recover(const FecBlockInfo& block) {
    const int32_t k = block.msCount;
    const int32_t m = block.ppCount;
    // At least one media position, no more than 255 positions in all, and a slot-map entry for
    // each.
    const bool shape = k >= 1 && m >= 0 && k + m <= 255 && block.slotMap &&
                       block.slotMap->size() >= static_cast<size_t>(k + m);
    // A non-empty window inside its storage, summed in 64 bits so that the check itself cannot
    // overflow.
    const bool window =
        block.size > 0 && block.index >= 0 && int64_t{block.index} + block.size <= block.capacity();
    if (!shape || !window) {
        return INVALID_BLOCK;
    }
    return decoder_.decode(k, m, block.addressAt(0), block.size, block.slotMap->data());
}

int32_t FecBlockRecovery::lostMediaSlices(int32_t result, const FecBlockInfo& block) {
    if (result == 0) {
        return 0;
    }
    if (!block.slotMap) {
        return std::max(1, block.msCount);  // nothing tells which positions survived
    }
    if (block.msCount <= 0) {
        return 0;
    }
    const auto media = std::min(block.slotMap->size(), static_cast<size_t>(block.msCount));
    return static_cast<int32_t>(std::count(block.slotMap->begin(),
                                           block.slotMap->begin() + static_cast<ptrdiff_t>(media),
                                           FecBlockInfo::LOST));
}

}  // namespace tamor
