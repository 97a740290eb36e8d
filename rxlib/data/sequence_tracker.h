#pragma once

#include <cstdint>
#include <optional>

#include "rxlib/data/sequence_number.h"

namespace tamor {

// Which sequence a stream's packets belong to, number by number in the order they are taken.
// Distances are taken on the 31-bit wire circle, so a rollover is one step whatever the
// rollover count says.
//
// A number ahead of the newest by at most MAX_GAP goes on from it (the numbers between were
// lost). One at or less than REORDER_DEPTH behind it is late or repeated: it is dropped. A
// camera that restarts its numbering (a jump back, or far ahead) is followed as soon as its new
// numbers come in a run of consecutive ones with nothing of the old sequence ahead of the newest
// in between: PROBATION of them, held until the run is confirmed and then taken with the one
// that confirms it; a run that does not go on is given up. A run that begins within the reorder
// depth, where a few late packets in a row are usual, needs NEAR_PROBATION numbers, stale until
// the last one confirms it: their users drop them as late and keep them aside, to take them
// after all if it does. Such a run that reaches the newest number is late packets and a repeat:
// it is given up at once. Nothing between two sequences counts as lost. Until the
// new sequence passes the newest number of the one before, and for no more than
// STRAGGLER_WINDOW numbers taken after the restart, a jump ahead to within the reorder depth of
// that number, either side (a straggler of the old sequence), is no more than the start of a
// run; once such a run is confirmed, the sequence goes on from it after a gap.
//
//   newest 1299:  1298 1299 | 0 1 2 3 ...        0, 1 held; 2 confirms: 0, 1, 2 taken
//   newest 1299:  1298 1299 | 5000 | 1300 ...    5000 held, given up at 1300
//   newest 1299:  1298 1299 | 1290 | 1300 ...    1290 late: dropped
//   after 0 1 2:  1300 | 3 ...                   1300 (old) held, given up at 3
//   after 0 1 2:  3 | 5 6 7 ...                  5, 6 held; 7 confirms: goes on, 4 lost
//
// A pure value: no clock, no allocation.
class SequenceTracker {
  public:
    static constexpr int32_t MAX_GAP = 1 << 15;
    static constexpr int32_t REORDER_DEPTH = 1 << 10;
    static constexpr int32_t PROBATION = 3;
    static constexpr int32_t NEAR_PROBATION = 16;
    static constexpr int32_t STRAGGLER_WINDOW = 64;

    enum class Verdict {
        Next,     // the first number, or one ahead of the newest: taken
        Stale,    // at or just behind the newest (late, repeated): dropped
        Held,     // may begin a new sequence: held until its run is confirmed or given up
        Restart,  // confirms a run: the held numbers, then this one, begin a new sequence
        GoesOn,   // confirms a run that began ahead of the newest: the held numbers, then this
                  // one, go on from it after gap lost numbers
    };

    struct Step {
        Verdict verdict = Verdict::Next;
        int64_t gap = 0;      // Next, GoesOn: numbers missing before this one or the run
        int32_t givenUp = 0;  // held numbers given up before this one: they are dropped
        // Stale: the place of this number in a run begun within the reorder depth (1 for its
        // first), 0 when it is in none. Restart, GoesOn then take those kept aside after all.
        int32_t nearRun = 0;
    };

    // span: the numbers the packet stands for, n and those after it (a packet without FEC and
    // the pieces that follow it, when only the packet is taken); the newest is the last of them,
    // and the sequence or a run goes on after them.
    Step take(SequenceNumber n, int32_t span = 1) noexcept;
    void reset() noexcept { *this = SequenceTracker(); }

    std::optional<SequenceNumber> newest() const noexcept { return newest_; }
    // Numbers held in the run under probation.
    int32_t held() const noexcept { return runHeld_ ? runLength_ : 0; }

  private:
    int32_t giveUpRun() noexcept;
    // n lies within the reorder depth of the newest number of the sequence before, either side.
    bool nearPrevious(SequenceNumber n) const noexcept;
    void moveTo(SequenceNumber n) noexcept;

    std::optional<SequenceNumber> newest_;
    std::optional<SequenceNumber> previous_;  // newest of the sequence before a restart
    int32_t sinceRestart_ = 0;                // numbers taken after it
    SequenceNumber runFirst_;                 // the number that began the run
    SequenceNumber runNext_;                  // the number that goes on with the run
    int32_t runLength_ = 0;
    bool runHeld_ = false;  // the run began beyond the reorder depth: its numbers are held
};

}  // namespace tamor
