#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "rxlib/fec/check_output.h"
#include "rxlib/fec/fec_block_recovery.h"
#include "rxlib/fec/pf_erasure_decoder.h"

namespace tamor::fectest {

struct DeliveredFrame {
    int64_t pts = 0;
    int64_t dts = 0;
    std::vector<uint8_t> bytes;
    int32_t tms = 0;
    int32_t lost = 0;
};

// The checker's neighbours as fakes: a recoverer that queues blocks and decodes them with the
// platform decoder when asked (as its worker would, in order), and a restorer that takes slices
// in slice-index order and assembles frames like the real one: a frame ends at its last slice
// and carries the lost counts of its slices.
class RecordingChain : public CheckOutput {
  public:
    void restore(const MediaSliceInfo& slice, int32_t lost) override;
    void recover(const FecBlockInfo& block) override;
    void blockHandedOn(bool needsRecovery) override;
    void heavyLoss() override;
    void dropped(DropReason reason, const PacketDataInfo& packet) override;
    void takenAfterAll(DropReason reason, const PacketDataInfo& packet) override;
    void indicesSkipped(int64_t first, int64_t last) override;

    // Runs the oldest queued recovery and hands its slice on; false when none is queued.
    bool runOneRecovery();
    void runRecoveries();

    int64_t drops(DropReason reason) const { return drops_[static_cast<size_t>(reason)]; }
    int64_t totalDrops() const;
    size_t queuedRecoveries() const { return recoveries_.size(); }
    size_t waitingSlices() const { return pending_.size(); }

    std::vector<DeliveredFrame> delivered;
    int64_t droppedFrames = 0;  // replaced by a newer frame before their last slice
    int64_t blocksToRecoverer = 0;
    int64_t blocksToRestorer = 0;
    int64_t heavyLosses = 0;
    int64_t recoveryFailures = 0;
    int64_t skippedIndices = 0;
    std::vector<int32_t> sliceLosses;  // lost count of every slice, in hand-over order

  private:
    void restoreInOrder();
    void restoreSlice(const MediaSliceInfo& slice, int32_t lost);

    PfErasureDecoder decoder_;
    FecBlockRecovery recovery_{decoder_};
    std::deque<FecBlockInfo> recoveries_;
    std::map<int64_t, std::pair<MediaSliceInfo, int32_t>> pending_;
    int64_t nextSlice_ = 0;
    std::array<int64_t, kDropReasonCount> drops_{};

    bool frameOpen_ = false;
    DeliveredFrame frame_;
};

}  // namespace tamor::fectest
