/*
 * Fakes the checker's output side: slices handed to restore wait in a map keyed by slice index
 * until every lower index has arrived, then are assembled into frames one by one. Blocks given to
 * recover are only queued; runOneRecovery decodes the oldest one and feeds its slice back through
 * restore with the lost count the decoder leaves. The other callbacks only bump counters that
 * tests read afterwards.
 */
#include "tests/fec/recording_chain.h"

#include <numeric>
#include <stdexcept>

namespace tamor::fectest {

void RecordingChain::restore(const MediaSliceInfo& slice, int32_t lost) {
    if (slice.size < 0 || lost < 0) {
        throw std::logic_error("negative slice size or lost count");
    }
    // emplace reports false in second when this index is already waiting, which a duplicate
    // hand-over triggers.
    if (!pending_.emplace(slice.sliceIndex, std::make_pair(slice, lost)).second) {
        throw std::logic_error("slice index handed on twice");
    }
    // Recorded in hand-over order, before any reordering by slice index.
    sliceLosses.push_back(lost);
    restoreInOrder();
}

void RecordingChain::recover(const FecBlockInfo& block) {
    recoveries_.push_back(block);
}

void RecordingChain::blockHandedOn(bool needsRecovery) {
    ++(needsRecovery ? blocksToRecoverer : blocksToRestorer);
}

void RecordingChain::heavyLoss() {
    ++heavyLosses;
}

void RecordingChain::dropped(DropReason reason, const PacketDataInfo&) {
    ++drops_[static_cast<size_t>(reason)];
}

void RecordingChain::takenAfterAll(DropReason reason, const PacketDataInfo&) {
    // Undoes an earlier drop of the same reason, so drops_ holds net drops.
    --drops_[static_cast<size_t>(reason)];
}

void RecordingChain::indicesSkipped(int64_t first, int64_t last) {
    if (last < first) {
        throw std::logic_error("empty skipped range");
    }
    // The range is inclusive: first 5, last 7 adds 3; first equal to last adds 1.
    skippedIndices += last - first + 1;
}

int64_t RecordingChain::totalDrops() const {
    return std::accumulate(drops_.begin(), drops_.end(), int64_t{0});
}

bool RecordingChain::runOneRecovery() {
    if (recoveries_.empty()) {
        return false;
    }
    // Copied before pop_front, which would otherwise leave the reference dangling.
    const FecBlockInfo block = recoveries_.front();
    recoveries_.pop_front();
    const int32_t result = recovery_.recover(block);
    if (result != 0) {
        ++recoveryFailures;
    }
    // Restored even when recovery failed, so later slices are not held back waiting for this
    // index.
    restore(*block.sliceInfo, FecBlockRecovery::lostMediaSlices(result, block));
    return true;
}

void RecordingChain::runRecoveries() {
    while (runOneRecovery()) {
    }
}

void RecordingChain::restoreInOrder() {
    // Delivers the longest run of consecutive indices from nextSlice_: with 1 and 2 waiting and
    // nextSlice_ 0, nothing moves until 0 arrives, then 0, 1 and 2 go and nextSlice_ becomes 3.
    for (auto it = pending_.find(nextSlice_); it != pending_.end();
         it = pending_.find(nextSlice_)) {
        // Copied out of the map entry before erase invalidates it.
        const auto [slice, lost] = it->second;
        pending_.erase(it);
        ++nextSlice_;
        restoreSlice(slice, lost);
    }
}

void RecordingChain::restoreSlice(const MediaSliceInfo& slice, int32_t lost) {
    if (!frameOpen_) {
        frameOpen_ = true;
        frame_ = DeliveredFrame{slice.pts, slice.dts, {}, slice.tms, 0};
    } else if (slice.firstOfFrame) {
        ++droppedFrames;
        frame_ = DeliveredFrame{slice.pts, slice.dts, {}, slice.tms, 0};
    } else if (slice.pts > frame_.pts) {
        ++droppedFrames;
        frame_.bytes.clear();
        frame_.pts = slice.pts;
        frame_.dts = slice.dts;
    }
    frame_.lost += lost;
    if (slice.size > 0) {
        const uint8_t* p = slice.addressAt(0);
        slice.addressAt(slice.size - 1);  // bounds check of the window's end
        frame_.bytes.insert(frame_.bytes.end(), p, p + slice.size);
    }
    // Closing here makes the next slice open a fresh frame.
    if (slice.isLast) {
        delivered.push_back(frame_);
        frameOpen_ = false;
    }
}

}  // namespace tamor::fectest
