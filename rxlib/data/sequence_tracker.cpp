#include "rxlib/data/sequence_tracker.h"

namespace tamor {

int32_t SequenceTracker::giveUpRun() noexcept {
    const int32_t held = runHeld_ ? runLength_ : 0;
    runLength_ = 0;
    runHeld_ = false;
    return held;
}

bool SequenceTracker::nearPrevious(SequenceNumber n) const noexcept {
    if (!previous_) {
        return false;
    }
    const int32_t d = SequenceNumber::distance31(previous_->seq31(), n.seq31());
    return d > -REORDER_DEPTH && d < REORDER_DEPTH;
}

void SequenceTracker::moveTo(SequenceNumber n) noexcept {
    newest_ = n;
    // Past the sequence before, its numbers are this one's now; and its stragglers come soon
    // after the restart or not at all.
    if (previous_ && (SequenceNumber::distance31(previous_->seq31(), n.seq31()) > 0 ||
                      ++sinceRestart_ >= STRAGGLER_WINDOW)) {
        previous_.reset();
    }
}

SequenceTracker::Step SequenceTracker::take(SequenceNumber n, int32_t span) noexcept {
    // The newest is the last number the packet stands for: its frame's next packet follows it.
    const SequenceNumber last = n + (span - 1);
    if (!newest_) {
        newest_ = last;
        return {Verdict::Next, 0, 0};
    }
    const int32_t d = SequenceNumber::distance31(newest_->seq31(), n.seq31());
    if (d > 0 && d <= MAX_GAP && (d == 1 || !nearPrevious(n))) {
        // The sequence goes on: a run beside it was late packets, or a restart it interrupted.
        const int32_t givenUp = giveUpRun();
        moveTo(last);
        return {Verdict::Next, d - 1, givenUp};
    }
    const bool near = d <= 0 && d > -REORDER_DEPTH;  // at or just behind the newest
    // Late packets up to a repeat of the newest: no restart, which would take them twice.
    const bool reachesNewest = near && d > -span;
    if (runLength_ > 0 && SequenceNumber::distance31(runNext_.seq31(), n.seq31()) == 0 &&
        !(reachesNewest && !runHeld_)) {
        runNext_ = n + span;
        ++runLength_;
        if (runHeld_ && runLength_ < PROBATION) {
            return {Verdict::Held, 0, 0};
        }
        if (!runHeld_ && runLength_ < NEAR_PROBATION) {
            return {Verdict::Stale, 0, 0, runLength_};
        }
        runLength_ = 0;
        runHeld_ = false;
        const int32_t ahead = SequenceNumber::distance31(newest_->seq31(), runFirst_.seq31());
        if (ahead > 0 && ahead <= MAX_GAP) {
            // A run that began a little ahead, near the old sequence's numbers where a jump
            // alone could have been one of its stragglers: the sequence went on after a gap.
            moveTo(last);
            return {Verdict::GoesOn, ahead - 1, 0};
        }
        previous_ = newest_;
        sinceRestart_ = 0;
        newest_ = last;
        return {Verdict::Restart, 0, 0};
    }
    if (near && runHeld_) {
        // A straggler of the old sequence beside a held run: it leaves the run as it is.
        return {Verdict::Stale, 0, 0};
    }
    const int32_t givenUp = giveUpRun();
    if (reachesNewest) {
        return {Verdict::Stale, 0, givenUp};
    }
    runFirst_ = n;
    runNext_ = n + span;
    runLength_ = 1;
    runHeld_ = !near;
    return {near ? Verdict::Stale : Verdict::Held, 0, givenUp, near ? 1 : 0};
}

}  // namespace tamor
