#pragma once

#include <cstdint>

#include "rxlib/data/fec_block_info.h"
#include "rxlib/data/result_code.h"
#include "rxlib/fec/erasure_decoder.h"

namespace tamor {

// Rebuilds the lost positions of one FEC block in place and tells how many media slices stayed
// lost. Not thread-safe: one block at a time, on the recoverer's worker.
class FecBlockRecovery {
  public:
    // A block whose window, counts or slot map do not describe a decodable block.
    static constexpr int32_t INVALID_BLOCK = ResultCode::kInternal;

    explicit FecBlockRecovery(ErasureDecoder& decoder) : decoder_(decoder) {}

    // 0 when every lost position was rebuilt, else the decoder's code or INVALID_BLOCK.
    int32_t recover(const FecBlockInfo& block);
    // Media slices still lost after a recovery with this result: 0 on success, else the lost
    // entries among the block's media positions.
    static int32_t lostMediaSlices(int32_t result, const FecBlockInfo& block);

  private:
    ErasureDecoder& decoder_;
};

}  // namespace tamor
