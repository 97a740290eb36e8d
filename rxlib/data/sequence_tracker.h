#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "rxlib/data/sequence_number.h"
#include "rxlib/data/tamor_header.h"

namespace tamor {

// Which sequence a stream's datagrams belong to, number by number in the order they come. The
// numbers are the only order a camera promises (pts and dts promise none); distances are taken on
// the 31-bit wire circle. A datagram is known by its print (datagramPrint): a repeat has the print
// of the datagram it repeats; another datagram at a number already taken has another, whatever
// its header says.
//
// - Repeat: a number taken with the datagram's print, by this sequence or one before it, or given
//   up with it, or held in a run with it or with its header (a copy with other bytes: what came
//   first at a number stays). Stale.
// - Next: a number ahead of the newest by at most MAX_GAP (those between were lost), whatever
//   run waits: the old sequence's next datagrams never confirm a run. Just after a restart, near
//   the newest number of the sequence before, only the newest's next or a datagram a little
//   ahead in its frame: a jump there may be that sequence's straggler; so may a jump beside a
//   frame only a sequence before took: no more than a run.
// - Late: a number within REORDER_DEPTH behind the newest that was not taken, amid numbers that
//   were, or one that was taken with no print to tell. Stale.
// - Anything else may begin a new sequence, a camera that restarted its numbering: it goes into a
//   run with the numbers it continues (a swap before its first, small gaps after its last; never
//   one whose FEC block holds another frame at its numbers), up to RUNS side by side; one proven
//   whose frames stand for numbers past the newest goes on where they end. A proof is a number
//   this sequence took with another print, or as a piece. PROBATION numbers confirm a run, unless
//   it began within REORDER_DEPTH behind the newest, where late datagrams are usual: there it
//   needs a proof among them, or NEAR_PROBATION numbers. Until then its datagrams are Held (or
//   Kept: dropped as late, to be taken after all). A run is given up when one begun after it is
//   confirmed, when the sequence goes on beside it, proof or not (at once when it has one number
//   or needed the numbers the sequence takes, else a few datagrams later: a camera that restarted
//   sends its new numbers without the old sequence going on), and when RUN_LIFE datagrams came
//   with none of its own. So one stray datagram, a corrupted or forged copy at a number taken,
//   never moves the sequence.
//
//   newest 1299:  1298 1299 | 0 1 2 3 ...        0, 1 held; 2 confirms: 0, 1, 2 taken
//   newest 1299:  1298 1299 | 1 0 2 ...          a swap: 1, 0 held; 2 confirms: 0, 1, 2 taken
//   newest 1299:  1298 1299 | 0 2 3 ...          0, 2 held; 3 confirms, 1 counted lost
//   newest 1299:  1298 1299 | 50000 | 1300 ...   50000 held, given up at 1300
//   newest 1299:  1298 1299 | 1290 | 1300 ...    1290 late: dropped
//   newest 1299:  1297' 1298' 1299' 1300' ...    other bytes at the numbers taken: 1297', 1298'
//                                                kept; 1299' confirms a restart at 1297
//   newest 1299:  1299* 1300 1301 ...            1299* kept, given up at 1300: a stray
//   newest 1299:  1298' 1299' 1300' ...          1298', 1299' kept; 1300' is the sequence's
//                                                next, and they are given up as it goes on: a
//                                                restart just behind the newest loses them
//
// What a datagram's header says of where it belongs: its FEC block (wire base number and size;
// none when size is 0) and its frame (a stamp of its pts and dts; 0 when unknown).
struct SequenceBlock {
    int32_t base = 0;
    int32_t size = 0;
    uint32_t frame = 0;
};

// A pure value: no clock, no allocation.
class SequenceTracker {
  public:
    static constexpr int32_t MAX_GAP = 1 << 15;
    static constexpr int32_t REORDER_DEPTH = 1 << 10;
    static constexpr int32_t PROBATION = 3;
    static constexpr int32_t NEAR_PROBATION = 16;
    static constexpr int32_t STRAGGLER_WINDOW = 64;
    static constexpr int32_t RUNS = 4;
    static constexpr int32_t RUN_LIFE = 64;

    enum class Verdict {
        Next,     // the first number, or one ahead of the newest: taken
        Stale,    // a repeat or a late datagram: dropped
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
        int64_t gap = 0;         // Next, Restart, GoesOn: numbers missing before this one or the
                                 // run's first, and inside the run
        int32_t run = -1;        // Held, Kept, Restart, GoesOn: the run
        uint32_t givenUp = 0;    // runs given up before this datagram (bit per run): their numbers
                                 // held are dropped, those kept aside stay dropped
        int64_t lostBeside = 0;  // of them, the numbers a restart just behind the newest spans,
                                 // which the sequence went on beside: lost (a single stray is
                                 // not counted)
    };

    using Block = SequenceBlock;
    static Block blockOf(const TamorHeader& h) noexcept {
        const uint64_t stamp =
            static_cast<uint64_t>(h.pts) ^ (static_cast<uint64_t>(h.dts) * 0x9E3779B97F4A7C15ULL);
        const auto folded = static_cast<uint32_t>(stamp ^ (stamp >> 32));
        const uint32_t frame = folded == 0 ? 1 : folded;
        return h.fbs > 0 ? Block{h.seqb, h.fbs, frame} : Block{0, 0, frame};
    }

    // span: the numbers the datagram stands for, n and those after it (a datagram without FEC
    // and the pieces that follow it, when only the datagram is taken); the newest is the last of
    // them. print: datagramPrint of its bytes, when known.
    Step take(SequenceNumber n, int32_t span = 1, std::optional<uint64_t> print = std::nullopt,
              Block block = {}) noexcept {
        // The datagram after the newest, with nothing else followed: the common case.
        incoming_ = block;
        if (inOrderOnly_ && n == expected_) {
            if (span == 1) {
                rememberOne(n, print.value_or(0));
            } else {
                remember(n, span, print);
            }
            newest_ = n + (span - 1);
            expected_ = n + span;
            return {};
        }
        // A gap ahead of the newest, before any restart: nothing but the numbers lost to tell.
        const int32_t d = inOrderOnly_ && generation_ == 0
                              ? SequenceNumber::distance31(newest_->seq31(), n.seq31())
                              : 0;
        if (d > 1 && d <= MAX_GAP && !isRepeat(n, print.value_or(0))) {
            remember(n, span, print);
            newest_ = n + (span - 1);
            expected_ = n + span;
            return {Verdict::Next, d - 1};
        }
        return takeOutOfOrder(n, span, print);
    }
    void reset() noexcept { *this = SequenceTracker(); }

    std::optional<SequenceNumber> newest() const noexcept { return newest_; }
    // Numbers taken in run r while it waits to be confirmed (0: no such run).
    int32_t runLength(int32_t r) const noexcept { return runs_[static_cast<size_t>(r)].count; }

  private:
    static constexpr int32_t RUN_SLACK = 32;
    static constexpr int32_t YOUNG_RUN_SLACK = 8;
    static constexpr int32_t RUN_REORDER = 1;
    static constexpr int32_t STRAGGLERS = 2;
    static constexpr int32_t GAP_REACH = 16;
    static constexpr int32_t FRAME_REACH = 8;
    static constexpr int32_t RING = REORDER_DEPTH;

    struct Member {
        SequenceNumber n;
        int32_t span = 1;
        uint64_t print = 0;  // 0: none
        Block block;
    };
    struct Run {
        SequenceNumber first;  // its lowest number
        SequenceNumber next;   // the number after its highest
        int32_t count = 0;     // its numbers: 0 when there is no run
        int32_t proofs = 0;    // of them, taken before with another print
        int64_t covered = 0;   // numbers its members stand for
        int32_t span = 1;      // the most numbers one of them stands for
        int64_t begun = 0;     // the tracker's count of datagrams when it began
        int64_t touched = 0;   // ... when it last grew
        int32_t passed = 0;    // datagrams the sequence took since
        bool near = false;     // began within the reorder depth behind the newest
        std::array<Member, NEAR_PROBATION> members{};
    };
    // A number taken, by number modulo the ring: its wire number and the sequence that took it,
    // with its print.
    struct Taken {
        int32_t seq31 = -1;  // -1: none
        uint32_t generation = 0;
        uint64_t print = 0;  // 0: none
        uint32_t frame = 0;
        uint32_t olderFrame = 0;  // what a sequence before took here
        bool piece = false;       // taken as a piece after a datagram: no header of its own
    };

    Step takeOutOfOrder(SequenceNumber n, int32_t span, std::optional<uint64_t> print) noexcept;
    Step place(SequenceNumber n, int32_t span, uint64_t print) noexcept;
    Step goOn(SequenceNumber n, int32_t span, uint64_t print, int64_t gap, Step step) noexcept;
    Step join(int32_t r, SequenceNumber n, int32_t span, uint64_t print, bool proof,
              Step step) noexcept;
    Step startRun(SequenceNumber n, int32_t span, uint64_t print, bool proof, bool near,
                  Step step) noexcept;
    Step confirm(int32_t r, Step step) noexcept;
    const Taken& slot(SequenceNumber n) const noexcept { return taken_[slotOf(n)]; }
    bool takenNow(SequenceNumber n) const noexcept {
        const Taken& t = slot(n);
        return t.seq31 == n.seq31() && t.generation == generation_;
    }
    // Numbers beside n hold datagrams of the incoming datagram's frame that only a sequence
    // before took: it may be a straggler of that one.
    bool ofOlderFrame(SequenceNumber n) const noexcept;
    // n was taken with print, by this sequence or one before: the datagram again.
    bool isRepeat(SequenceNumber n, uint64_t print) const noexcept;
    // A run holds n's datagram: n with this print, or with none to tell, or with the incoming
    // datagram's header.
    bool inRun(SequenceNumber n, uint64_t print) const noexcept;
    // n was not taken, but numbers within GAP_REACH either side were: a late datagram of this
    // sequence, in a gap that its loss or reordering left.
    bool fillsGap(SequenceNumber n) const noexcept;
    // The run on nearSide (begun at or just behind the newest, or not) whose numbers n lies
    // among, or -1.
    int32_t runOf(SequenceNumber n, bool nearSide) const noexcept;
    // A member of run lies in the incoming datagram's block but is not of it, or the other way
    // round: they are of two sequences.
    bool blocksDisagree(const Run& run, SequenceNumber n) const noexcept;
    // A run held just after the newest that n, the newest's next come late, confirms, or -1.
    int32_t runAfter(SequenceNumber n) const noexcept;
    // Their datagrams are remembered among the older ones: when they come again, repeats.
    uint32_t giveUp(uint32_t runs) noexcept;
    // Runs the sequence went on beside, up to last; lost: the numbers of those with a proof at
    // each, two or more, which only a restart sends.
    uint32_t giveUpOutlived(SequenceNumber last, int64_t& lost) noexcept;
    // Runs held ahead of the newest that the sequence went past: their datagrams are late ones.
    uint32_t giveUpPassed() noexcept;
    uint32_t giveUpIdle() noexcept;
    // n lies within the reorder depth of the newest number of the sequence before, either side.
    bool nearPrevious(SequenceNumber n) const noexcept;
    void moveTo(SequenceNumber last) noexcept;
    void remember(SequenceNumber n, int32_t span, std::optional<uint64_t> print) noexcept;
    void rememberOne(SequenceNumber n, uint64_t print, bool piece = false) noexcept {
        Taken& t = taken_[slotOf(n)];
        // What a sequence before a restart took here tells its stragglers, however late.
        if (t.generation != generation_) {
            rememberOlder(t.print);
            t.olderFrame = t.frame;
        }
        t.seq31 = n.seq31();
        t.generation = generation_;
        t.print = print;
        t.frame = incoming_.frame;
        t.piece = piece;
    }
    void rememberOlder(uint64_t print) noexcept {
        if (print != 0) {
            older_[static_cast<size_t>(print & (RING - 1))] = print;
        }
    }
    static size_t slotOf(SequenceNumber n) noexcept {
        return static_cast<size_t>(static_cast<uint64_t>(n.full()) & (RING - 1));
    }
    void refreshInOrderOnly() noexcept;

    std::optional<SequenceNumber> newest_;
    SequenceNumber expected_;                 // the number after the newest, while inOrderOnly_
    bool inOrderOnly_ = false;                // a newest, no run and no sequence before to mind
    std::optional<SequenceNumber> previous_;  // newest of the sequence before a restart
    int32_t sinceRestart_ = 0;                // numbers taken after it
    uint32_t generation_ = 0;                 // restarts so far
    int64_t packets_ = 0;                     // datagrams taken out of order
    uint32_t activeRuns_ = 0;                 // bit per run
    Block incoming_;                          // of the datagram being placed
    std::array<Run, RUNS> runs_{};
    std::array<Taken, RING> taken_{};
    // Prints of datagrams earlier sequences took, by print: their stragglers, after restarts
    // to the same numbers too.
    std::array<uint64_t, RING> older_{};
};

}  // namespace tamor
