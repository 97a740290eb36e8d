#pragma once

#include <array>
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
// camera that restarts its numbering (a jump back, or far ahead) is followed once a run of its
// new numbers confirms it; up to RUNS such runs are followed side by side, so that a stray or
// late number never keeps a restart from being followed. A run takes numbers as the sequence
// does: with repeats (dropped), swaps up to RUN_REORDER before its first and gaps up to
// RUN_SLACK after its last (and twice the most numbers a packet of it stands for). PROBATION
// of its numbers confirm it; they are held until then and taken, in number order, with the one
// that confirms it. A run that begins within the reorder depth, where late packets are usual, needs
// NEAR_PROBATION numbers, dropped as late meanwhile and kept aside by its users to take after
// all. The packet's pts tells more, as a camera's pts grow with its numbers. A number taken
// before with a later pts than the newest's is no repeat but a new sequence (PROBATION then
// confirm that run, and it may go on past the newest number); one taken with the same pts, a few
// numbers beside one that was, or between numbers taken with pts around its own, is a late or
// repeated packet, and so is one whose pts lies between what the sequence before took just below
// it and what this one took at it. A packet with a pts before the newest's is never the
// sequence's next, nor one run with packets after it; a run of such packets (a camera that set
// its clock back) needs NEAR_PROBATION numbers, and a run that the sequence passes in pts is
// given up. Runs keep their numbers' pts in number order. A run without a proof is given up when
// the sequence goes on (late packets, or a stray number): at once when it has one number, else
// once the sequence took more than STRAGGLERS packets since the run grew; one with a proof when
// RUN_LIFE numbers came with none of its own. A confirmed run gives up the others but those with
// later pts (a later restart). Nothing between two
// sequences counts as lost; a gap inside the confirmed run does. Until the new sequence passes
// the newest number of the one before, and for no more than STRAGGLER_WINDOW numbers taken
// after the restart, a jump ahead to within the reorder depth of that number, either side (a
// straggler of the old sequence), is no more than the start of a run; once such a run is
// confirmed, the sequence goes on from it after a gap. A packet identical (number and pts) to
// one taken before the restart is a straggler: dropped.
//
//   newest 1299:  1298 1299 | 0 1 2 3 ...        0, 1 held; 2 confirms: 0, 1, 2 taken
//   newest 1299:  1298 1299 | 1 0 2 ...          a swap: 1, 0 held; 2 confirms: 0, 1, 2 taken
//   newest 1299:  1298 1299 | 0 2 3 ...          0, 2 held; 3 confirms, 1 counted lost
//   newest 1299:  1298 1299 | 5000 | 1300 ...    5000 held, given up at 1300
//   newest 1299 (pts 9):  1300 (pts 4) ...       a straggler: held as a run
//   newest 1299:  1298 1299 | 1290 | 1300 ...    1290 late: dropped
//   newest 1299, taken with pts 7:  1299 (pts 9) 1300 (pts 9) 1301 ...   a restart at 1299
//
// A pure value: no clock, no allocation.
class SequenceTracker {
  public:
    static constexpr int32_t MAX_GAP = 1 << 15;
    static constexpr int32_t REORDER_DEPTH = 1 << 10;
    static constexpr int32_t PROBATION = 3;
    static constexpr int32_t NEAR_PROBATION = 16;
    static constexpr int32_t STRAGGLER_WINDOW = 64;
    static constexpr int32_t RUNS = 4;
    static constexpr int32_t RUN_SLACK = 32;
    static constexpr int32_t RUN_REORDER = 2;
    static constexpr int32_t RUN_LIFE = 64;
    static constexpr int32_t STRAGGLERS = 2;

    enum class Verdict {
        Next,     // the first number, or one ahead of the newest: taken
        Stale,    // at or behind the newest (late, repeated), or repeated in a run: dropped
        Held,     // may begin a new sequence (run): held until its run is confirmed or given up
        Kept,     // may begin a new sequence just behind the newest (run): dropped as late,
                  // kept aside to be taken after all if its run is confirmed
        Restart,  // confirms a run: its numbers held or kept, and this one, begin a new
                  // sequence, in number order
        GoesOn,   // confirms a run that began ahead of the newest: its numbers and this one go
                  // on from it after gap lost numbers
    };

    struct Step {
        Verdict verdict = Verdict::Next;
        int64_t gap = 0;       // Next, Restart, GoesOn: numbers missing before this one or the
                               // run's first, and inside the run
        int32_t run = -1;      // Held, Kept, Restart, GoesOn: the run
        uint32_t givenUp = 0;  // runs given up before this packet (bit per run): their numbers
                               // held are dropped, those kept aside stay dropped
    };

    // span: the numbers the packet stands for, n and those after it (a packet without FEC and
    // the pieces that follow it, when only the packet is taken); the newest is the last of them,
    // and the sequence or a run goes on after them. pts: the packet's, when it has a header.
    Step take(SequenceNumber n, int32_t span = 1,
              std::optional<int64_t> pts = std::nullopt) noexcept {
        // The packet after the newest, with nothing else followed: the common case.
        // A pts before the newest's is a straggler's, whatever its number.
        if (inOrderOnly_ && n == expected_ && (!pts || *pts >= expectedPts_)) {
            if (span == 1) {
                rememberOne(n, pts);
            } else {
                remember(n, span, pts);
            }
            newest_ = n + (span - 1);
            expected_ = n + span;
            expectedPts_ = pts.value_or(NO_PTS);
            return {};
        }
        return takeOutOfOrder(n, span, pts);
    }
    void reset() noexcept { *this = SequenceTracker(); }

    std::optional<SequenceNumber> newest() const noexcept { return newest_; }
    // Numbers taken in run r while it waits to be confirmed (0: no such run).
    int32_t runLength(int32_t r) const noexcept { return runs_[static_cast<size_t>(r)].count; }

  private:
    // What the numbers taken so far say of a packet's number and pts.
    enum class Match {
        Unknown,      // not taken, or no pts to tell
        Repeat,       // taken with the same pts: the same packet again
        Another,      // taken with another pts: a new sequence's packet
        OldFrame,     // a number within FRAME_REACH was taken with the same pts (before a
                      // restart too), or the nearest taken either side have pts around its
                      // own: a late packet
        OldSequence,  // taken with the same pts before a restart: a straggler
    };
    struct Member {
        SequenceNumber n;
        int32_t span = 1;
        std::optional<int64_t> pts;
    };
    struct Run {
        SequenceNumber first;             // its lowest number
        SequenceNumber next;              // the number after its highest
        std::optional<int64_t> firstPts;  // of its lowest number
        std::optional<int64_t> pts;       // of its highest number
        int32_t count = 0;                // its numbers: 0 when there is no run
        int32_t proofs = 0;               // of them, taken before with another pts
        int64_t covered = 0;              // numbers its members stand for
        int32_t span = 1;                 // the most numbers one of them stands for
        int64_t touched = 0;              // the tracker's count of packets when it last grew
        int32_t passed = 0;               // packets the sequence took since
        bool near = false;                // began within the reorder depth behind the newest
        std::array<Member, NEAR_PROBATION> members{};
    };
    // A number taken in the sequence, with the pts of its packet, by number modulo the ring.
    struct Taken {
        int64_t key = -1;  // wire number with the sequence's generation above it; -1: none
        int64_t pts = 0;
    };
    static constexpr int32_t RING = REORDER_DEPTH;
    static constexpr int NUMBER_BITS = 40;
    static constexpr uint64_t NUMBER_MASK = (uint64_t{1} << NUMBER_BITS) - 1;
    static constexpr uint64_t GENERATION_MASK = (uint64_t{1} << 20) - 1;
    static constexpr int32_t FRAME_REACH = 8;
    static constexpr int64_t NO_PTS = INT64_MIN;

    Step takeOutOfOrder(SequenceNumber n, int32_t span, std::optional<int64_t> pts) noexcept;
    Step place(SequenceNumber n, int32_t span, std::optional<int64_t> pts) noexcept;
    Step goOn(SequenceNumber n, int32_t span, std::optional<int64_t> pts, int64_t gap,
              Step step) noexcept;
    Step join(int32_t r, SequenceNumber n, int32_t span, std::optional<int64_t> pts, Match match,
              Step step) noexcept;
    Step startRun(SequenceNumber n, int32_t span, std::optional<int64_t> pts, Match match,
                  bool near, Step step) noexcept;
    Step confirm(int32_t r, Step step) noexcept;
    Match match(SequenceNumber n, std::optional<int64_t> pts) const noexcept;
    // u holds number m, taken with pts.
    bool holds(const Taken& u, SequenceNumber m, int64_t pts) const noexcept;
    // A number within FRAME_REACH of n was taken with pts, by this sequence or one before.
    bool ofFrameBeside(SequenceNumber n, int64_t pts) const noexcept;
    // The nearest number within FRAME_REACH below n that a sequence before took has a pts at or
    // before pts.
    bool continuesOlder(SequenceNumber n, int64_t pts) const noexcept;
    // The nearest numbers taken within FRAME_REACH either side of n have pts around pts.
    bool betweenNeighbours(SequenceNumber n, int64_t pts) const noexcept;
    // The run on nearSide (begun at or just behind the newest, or not) whose numbers n lies
    // among, its pts in their order, or -1.
    int32_t runOf(SequenceNumber n, bool nearSide, std::optional<int64_t> pts) const noexcept;
    // A camera's pts go on with its numbers: one before a member's number with a later pts, or
    // after it with an earlier one, is another sequence's packet.
    bool ptsFits(const Run& run, SequenceNumber n, std::optional<int64_t> pts) const noexcept;
    // The member of run with n's number, or nullptr.
    static const Member* memberOf(const Run& run, SequenceNumber n) noexcept;
    // A run has n's packet already: n is one of its numbers, with pts when both have one
    // (ahead of the newest: on the same side of the newest's pts).
    bool inRun(SequenceNumber n, std::optional<int64_t> pts, bool ahead) const noexcept;
    // A run held just after the newest (a jump near the numbers before a restart) that n, the
    // newest's next come late, confirms: it goes on from the newest with n, or -1.
    int32_t runAfter(SequenceNumber n, std::optional<int64_t> pts) const noexcept;
    // The run has a proof of a new sequence, which goes on in time from the one followed.
    bool proven(const Run& run) const noexcept;
    // A run proven to be a new sequence takes n, ahead of the newest and among or after its
    // numbers, from the sequence, unless n's packet belongs to the newest's frame.
    bool runTakesAhead(const Run& run, SequenceNumber n, std::optional<int64_t> pts) const noexcept;
    uint32_t giveUp(uint32_t runs) noexcept;
    // Runs without a proof that the sequence went on past: a single number, or one the
    // sequence took more than STRAGGLERS packets beside since it grew.
    uint32_t giveUpOutlived() noexcept;
    // Runs that the sequence, going on with pts, passes in time: they were a restart it
    // outlived. A run before the newest's pts already may be a camera that set its clock back.
    uint32_t giveUpPassed(std::optional<int64_t> pts) noexcept;
    uint32_t giveUpIdle() noexcept;
    // pts is before that of the newest number's packet.
    bool ptsBeforeNewest(std::optional<int64_t> pts) const noexcept;
    // n lies within the reorder depth of the newest number of the sequence before, either side.
    bool nearPrevious(SequenceNumber n) const noexcept;
    void moveTo(SequenceNumber last) noexcept;
    void remember(SequenceNumber n, int32_t span, std::optional<int64_t> pts) noexcept;
    // By the wire number, as distances are: a camera that restarts may count its rollovers
    // anew. The sequence's generation above it.
    int64_t keyOf(SequenceNumber n) const noexcept {
        return static_cast<int64_t>(
            static_cast<uint64_t>(n.seq31()) |
            ((static_cast<uint64_t>(generation_) & GENERATION_MASK) << NUMBER_BITS));
    }
    static size_t slotOf(SequenceNumber n) noexcept {
        return static_cast<size_t>(static_cast<uint64_t>(n.full()) & (RING - 1));
    }
    void rememberOne(SequenceNumber n, std::optional<int64_t> pts) noexcept {
        const size_t slot = slotOf(n);
        Taken& t = taken_[slot];
        // What a sequence before a restart took here tells its stragglers, however late.
        if (t.key >= 0 && (static_cast<uint64_t>(t.key) >> NUMBER_BITS) !=
                              (static_cast<uint64_t>(generation_) & GENERATION_MASK)) {
            older_[slot] = t;
        }
        t.key = pts ? keyOf(n) : -1;
        t.pts = pts.value_or(0);
    }
    void refreshInOrderOnly() noexcept;

    std::optional<SequenceNumber> newest_;
    SequenceNumber expected_;       // the number after the newest, while inOrderOnly_
    int64_t expectedPts_ = NO_PTS;  // the newest's pts, while inOrderOnly_
    bool inOrderOnly_ = false;      // a newest, no run and no sequence before a restart to mind
    std::optional<SequenceNumber> previous_;  // newest of the sequence before a restart
    int32_t sinceRestart_ = 0;                // numbers taken after it
    int64_t generation_ = 0;                  // restarts so far
    int64_t packets_ = 0;                     // packets taken out of order
    uint32_t activeRuns_ = 0;                 // bit per run
    std::array<Run, RUNS> runs_{};
    std::array<Taken, RING> taken_{};
    std::array<Taken, RING> older_{};  // what an earlier sequence took in a slot taken since
};

}  // namespace tamor
