#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "rxlib/data/sequence_number.h"
#include "rxlib/data/tamor_header.h"

namespace tamor {

// Which sequence a stream's packets belong to, number by number in the order they are taken.
// The numbers are the only order a camera promises: distances are taken on the 31-bit wire
// circle, so a rollover is one step whatever the rollover count says. A packet's pts is display
// time (it goes back with B frames, may be constant, jump, wrap or start again), and dts need not
// grow either: neither is ever taken for order. Their stamp only tells another packet at a number
// taken from a repeat, which has the same.
//
// A number ahead of the newest by at most MAX_GAP goes on from it (the numbers between were
// lost). One at or less than REORDER_DEPTH behind it is late or repeated: it is dropped. A
// camera that restarts its numbering (a jump back, or far ahead) is followed once a run of its
// new numbers confirms it; up to RUNS such runs are followed side by side, so that a stray or
// late number never keeps a restart from being followed. A run takes numbers as the sequence
// does: with repeats (dropped), swaps up to RUN_REORDER before its first and gaps up to
// RUN_SLACK after its last (and twice the most numbers a packet of it stands for); it replays
// numbers taken with their stamps (a camera that started again the very same) or brings others,
// never both. PROBATION of
// its numbers confirm it; they are held until then and taken, in number order, with the one that
// confirms it. A run that begins within the reorder depth, where late packets are usual, needs
// NEAR_PROBATION numbers, dropped as late meanwhile and kept aside by its users to take after
// all. A number in a gap among those the sequence took is its own late packet, and one with the
// stamp of a frame only a sequence before took is that one's straggler: neither begins a run.
// PROBATION do when one of them is a proof: a number this sequence took with another stamp,
// which neither the sequence before took with that stamp nor a number beside it (a late packet of
// its frame). A run with a proof also takes the numbers after it, up to and past the newest, but
// never a packet with the stamp of the newest or of a number taken beside it. A run without a proof
// is given up when the sequence goes on (late packets, or a stray number): at once when it has one
// number, else once the sequence took more than STRAGGLERS packets since the run grew; any run when
// RUN_LIFE packets came with none of its own. A confirmed run gives up the runs begun before it; a
// later one may be a later restart. Nothing between two sequences counts as lost; a gap inside the
// confirmed run does. Until the new sequence passes the newest number of the one before, and for no
// more than STRAGGLER_WINDOW numbers taken after the restart, a jump ahead to within the reorder
// depth of that number, either side (a straggler of the old sequence), is no more than the start
// of a run; once such a run is confirmed, the sequence goes on from it after a gap.
//
//   newest 1299:  1298 1299 | 0 1 2 3 ...        0, 1 held; 2 confirms: 0, 1, 2 taken
//   newest 1299:  1298 1299 | 1 0 2 ...          a swap: 1, 0 held; 2 confirms: 0, 1, 2 taken
//   newest 1299:  1298 1299 | 0 2 3 ...          0, 2 held; 3 confirms, 1 counted lost
//   newest 1299:  1298 1299 | 50000 | 1300 ...   50000 held, given up at 1300
//   newest 1299:  1298 1299 | 1290 | 1300 ...    1290 late: dropped
//   newest 1299, taken with stamp 7:  1299 (stamp 9) 1300 (stamp 9) 1301 ...   a restart at 1299
//
// The FEC block a packet's header places it in: its wire base number and size; none when size
// is 0.
struct SequenceBlock {
    int32_t base = 0;
    int32_t size = 0;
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
    static constexpr int32_t RUN_SLACK = 32;
    static constexpr int32_t YOUNG_RUN_SLACK = 8;
    static constexpr int32_t RUN_REORDER = 1;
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

    // What a header says of its packet's frame (pts and dts), the same for a packet and its
    // repeats.
    static int64_t stampOf(const TamorHeader& h) noexcept {
        return static_cast<int64_t>(static_cast<uint64_t>(h.pts) ^
                                    (static_cast<uint64_t>(h.dts) * 0x9E3779B97F4A7C15ULL));
    }
    using Block = SequenceBlock;
    static Block blockOf(const TamorHeader& h) noexcept {
        return h.fbs > 0 ? Block{h.seqb, h.fbs} : Block{};
    }

    // span: the numbers the packet stands for, n and those after it (a packet without FEC and
    // the pieces that follow it, when only the packet is taken); the newest is the last of them,
    // and the sequence or a run goes on after them. stamp: stampOf its header, when it has one.

    Step take(SequenceNumber n, int32_t span = 1, std::optional<int64_t> stamp = std::nullopt,
              Block block = {}) noexcept {
        // The packet after the newest, with nothing else followed: the common case.
        if (inOrderOnly_ && n == expected_) {
            if (span == 1) {
                rememberOne(n, stamp);
            } else {
                remember(n, span, stamp);
            }
            newest_ = n + (span - 1);
            expected_ = n + span;
            return {};
        }
        incoming_ = block;
        return takeOutOfOrder(n, span, stamp);
    }
    void reset() noexcept { *this = SequenceTracker(); }

    std::optional<SequenceNumber> newest() const noexcept { return newest_; }
    // Numbers taken in run r while it waits to be confirmed (0: no such run).
    int32_t runLength(int32_t r) const noexcept { return runs_[static_cast<size_t>(r)].count; }

  private:
    struct Member {
        SequenceNumber n;
        int32_t span = 1;
        std::optional<int64_t> stamp;
        Block block;
    };
    struct Run {
        SequenceNumber first;  // its lowest number
        SequenceNumber next;   // the number after its highest
        int32_t count = 0;     // its numbers: 0 when there is no run
        int32_t proofs = 0;    // of them, taken before with another stamp
        int64_t covered = 0;   // numbers its members stand for
        int32_t span = 1;      // the most numbers one of them stands for
        int64_t begun = 0;     // the tracker's count of packets when it began
        int64_t touched = 0;   // ... when it last grew
        int32_t passed = 0;    // packets the sequence took since
        bool near = false;     // began within the reorder depth behind the newest
        bool repeats = false;  // its numbers were taken, with its stamps
        std::array<Member, NEAR_PROBATION> members{};
    };
    // A number taken in the sequence, with the stamp of its packet, by number modulo the ring.
    struct Taken {
        int64_t key = -1;  // wire number with the sequence's generation above it; -1: none
        int64_t stamp = 0;
        bool stamped = false;
    };
    static constexpr int32_t RING = REORDER_DEPTH;
    static constexpr int NUMBER_BITS = 40;
    static constexpr uint64_t NUMBER_MASK = (uint64_t{1} << NUMBER_BITS) - 1;
    static constexpr uint64_t GENERATION_MASK = (uint64_t{1} << 20) - 1;
    static constexpr int32_t FRAME_REACH = 8;
    static constexpr int32_t GAP_REACH = 16;

    Step takeOutOfOrder(SequenceNumber n, int32_t span, std::optional<int64_t> stamp) noexcept;
    Step place(SequenceNumber n, int32_t span, std::optional<int64_t> stamp) noexcept;
    Step goOn(SequenceNumber n, int32_t span, std::optional<int64_t> stamp, int64_t gap,
              Step step) noexcept;
    Step join(int32_t r, SequenceNumber n, int32_t span, std::optional<int64_t> stamp, bool proof,
              Step step) noexcept;
    Step startRun(SequenceNumber n, int32_t span, std::optional<int64_t> stamp, bool proof,
                  bool near, bool repeat, Step step) noexcept;
    Step confirm(int32_t r, Step step) noexcept;
    // n was taken in this sequence with another stamp than the packet's: a new sequence's.
    bool isProof(SequenceNumber n, std::optional<int64_t> stamp) const noexcept;
    // u holds number m, taken with stamp.
    bool holds(const Taken& u, SequenceNumber m, int64_t stamp) const noexcept;
    // A number within FRAME_REACH of n was taken with stamp, by this sequence or one before.
    bool ofFrameBeside(SequenceNumber n, int64_t stamp) const noexcept;
    // The packet has the stamp the newest number was taken with: it goes with the newest's frame.
    bool withNewest(std::optional<int64_t> stamp) const noexcept;
    // A sequence before this one took n with stamp.
    bool takenBefore(SequenceNumber n, int64_t stamp) const noexcept;
    // The newest packet is one a sequence before took too: this one replays it.
    bool replaysOlder() const noexcept;
    // A number within FRAME_REACH of n was taken with stamp by a sequence before this one, and
    // none by this one, nor n itself by one before.
    bool ofOlderFrame(SequenceNumber n, int64_t stamp) const noexcept;
    // The packet has the stamp of the newest or of a number beside it: a frame the sequence took.
    bool ofSequence(SequenceNumber n, std::optional<int64_t> stamp) const noexcept;
    bool takenNow(SequenceNumber n) const noexcept { return taken_[slotOf(n)].key == keyOf(n); }
    // n was not taken, but numbers within GAP_REACH either side were: a late packet of this
    // sequence, in a gap that its loss or reordering left.
    bool fillsGap(SequenceNumber n) const noexcept;
    // n was taken with the packet's stamp, by this sequence or one before: the packet again.
    bool isRepeat(SequenceNumber n, std::optional<int64_t> stamp) const noexcept;
    // The run on nearSide (begun at or just behind the newest, or not), of repeats or not, whose
    // numbers n lies among, or -1.
    int32_t runOf(SequenceNumber n, bool nearSide, bool repeat,
                  std::optional<int64_t> stamp) const noexcept;
    // A member of run within FRAME_REACH of n has stamp, or is of the incoming packet's block:
    // n's packet is of its frame.
    bool ofRunFrame(const Run& run, SequenceNumber n, std::optional<int64_t> stamp) const noexcept;
    // A member of run lies in the incoming packet's block but is not of it, or the other way
    // round: they are of two sequences.
    bool blocksDisagree(const Run& run, SequenceNumber n) const noexcept;
    // The member of run with n's number, or nullptr.
    static const Member* memberOf(const Run& run, SequenceNumber n) noexcept;
    // A run has n's packet already: n is one of its numbers, with stamp when both have one.
    bool inRun(SequenceNumber n, std::optional<int64_t> stamp) const noexcept;
    // A run held just after the newest (a jump near the numbers before a restart) that n, the
    // newest's next come late, confirms: it goes on from the newest with n, or -1.
    int32_t runAfter(SequenceNumber n, bool repeat, std::optional<int64_t> stamp) const noexcept;
    // outlived: by a restart, whose sequence takes their packets for stragglers.
    uint32_t giveUp(uint32_t runs, bool outlived = false) noexcept;
    // Runs without a proof that the sequence went on past: a single number, or one the
    // sequence took more than STRAGGLERS packets beside since it grew.
    uint32_t giveUpOutlived() noexcept;
    // Runs held ahead of the newest (near the numbers before a restart) that the sequence went
    // past: their packets are late ones of it now.
    uint32_t giveUpPassed() noexcept;
    uint32_t giveUpIdle() noexcept;
    // n lies within the reorder depth of the newest number of the sequence before, either side.
    bool nearPrevious(SequenceNumber n) const noexcept;
    void moveTo(SequenceNumber last) noexcept;
    void remember(SequenceNumber n, int32_t span, std::optional<int64_t> stamp) noexcept;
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
    void rememberOne(SequenceNumber n, std::optional<int64_t> stamp) noexcept {
        const size_t slot = slotOf(n);
        Taken& t = taken_[slot];
        // What a sequence before a restart took here tells its stragglers, however late.
        if (t.key >= 0 && (static_cast<uint64_t>(t.key) >> NUMBER_BITS) !=
                              (static_cast<uint64_t>(generation_) & GENERATION_MASK)) {
            older_[slot] = t;
        }
        t.key = keyOf(n);
        t.stamp = stamp.value_or(0);
        t.stamped = stamp.has_value();
    }
    void refreshInOrderOnly() noexcept;

    std::optional<SequenceNumber> newest_;
    SequenceNumber expected_;                 // the number after the newest, while inOrderOnly_
    bool inOrderOnly_ = false;                // a newest, no run and no sequence before to mind
    std::optional<SequenceNumber> previous_;  // newest of the sequence before a restart
    int32_t sinceRestart_ = 0;                // numbers taken after it
    int64_t generation_ = 0;                  // restarts so far
    int64_t packets_ = 0;                     // packets taken out of order
    uint32_t activeRuns_ = 0;                 // bit per run
    Block incoming_;                          // of the packet being placed
    std::array<Run, RUNS> runs_{};
    std::array<Taken, RING> taken_{};
    std::array<Taken, RING> older_{};  // what an earlier sequence took in a slot taken since
};

}  // namespace tamor
