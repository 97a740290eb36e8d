#include "rxlib/data/sequence_tracker.h"

#include <algorithm>
#include <cstdlib>

namespace tamor {

namespace {

int32_t distance(SequenceNumber from, SequenceNumber to) noexcept {
    return SequenceNumber::distance31(from.seq31(), to.seq31());
}

bool inBlock(SequenceTracker::Block block, SequenceNumber n) noexcept {
    const int32_t position = SequenceNumber::distance31(block.base, n.seq31());
    return block.size > 0 && position >= 0 && position < block.size;
}

bool sameStamps(SequenceTracker::Block a, SequenceTracker::Block b) noexcept {
    return a.base == b.base && a.size == b.size && a.frame == b.frame;
}

// A block holds datagrams of one frame: the same numbers with another frame are another
// sequence's block.
bool sameBlock(SequenceTracker::Block a, SequenceTracker::Block b) noexcept {
    return a.size > 0 && sameStamps(a, b);
}

// The same block (or none) and the same frame stamp: as far as a header tells, one datagram.
bool sameHeader(SequenceTracker::Block a, SequenceTracker::Block b) noexcept {
    return a.frame != 0 && sameStamps(a, b);
}

}  // namespace

void SequenceTracker::remember(SequenceNumber n, int32_t span,
                               std::optional<uint64_t> print) noexcept {
    // The pieces after a datagram have no print of their own here.
    const int32_t count = std::clamp(span, 1, RING);
    rememberOne(n, print.value_or(0));
    for (int32_t i = 1; i < count; ++i) {
        rememberOne(n + i, 0, true);
    }
}

bool SequenceTracker::isRepeat(SequenceNumber n, uint64_t print) const noexcept {
    const Taken& t = slot(n);
    return print != 0 && ((t.seq31 == n.seq31() && t.print == print) ||
                          older_[static_cast<size_t>(print & (RING - 1))] == print);
}

bool SequenceTracker::ofOlderFrame(SequenceNumber n) const noexcept {
    // A sequence before took this number, with other bytes: not its straggler, which would be
    // a repeat.
    const Taken& at = slot(n);
    if (at.seq31 == n.seq31() && at.print != 0) {
        return false;
    }
    bool older = false;
    for (int32_t i = -FRAME_REACH; i <= FRAME_REACH; ++i) {
        const SequenceNumber m = n + i;
        const Taken& t = slot(m);
        if (i == 0 || incoming_.frame == 0 || t.seq31 != m.seq31()) {
            continue;
        }
        if (t.frame == incoming_.frame && t.generation == generation_) {
            return false;  // this sequence took that frame too
        }
        older = older || t.frame == incoming_.frame || t.olderFrame == incoming_.frame;
    }
    return older;
}

bool SequenceTracker::fillsGap(SequenceNumber n) const noexcept {
    if (takenNow(n)) {
        return false;
    }
    bool below = false;
    bool above = false;
    for (int32_t i = 1; i <= GAP_REACH && !(below && above); ++i) {
        below = below || takenNow(n + (-i));
        above = above || takenNow(n + i);
    }
    return below && above;
}

bool SequenceTracker::nearPrevious(SequenceNumber n) const noexcept {
    if (!previous_) {
        return false;
    }
    const int32_t d = distance(*previous_, n);
    return d > -REORDER_DEPTH && d < REORDER_DEPTH;
}

void SequenceTracker::moveTo(SequenceNumber last) noexcept {
    newest_ = last;
    // Past the sequence before, its numbers are this one's now; and its stragglers come soon
    // after the restart or not at all.
    if (previous_ && (distance(*previous_, last) > 0 || ++sinceRestart_ >= STRAGGLER_WINDOW)) {
        previous_.reset();
    }
}

void SequenceTracker::refreshInOrderOnly() noexcept {
    inOrderOnly_ = newest_ && activeRuns_ == 0 && !previous_;
    if (inOrderOnly_) {
        expected_ = newest_->next();
    }
}

uint32_t SequenceTracker::giveUp(uint32_t runs) noexcept {
    const uint32_t given = runs & activeRuns_;
    for (int32_t r = 0; r < RUNS; ++r) {
        Run& run = runs_[static_cast<size_t>(r)];
        if (((given >> r) & 1U) == 0) {
            continue;
        }
        // What was dropped stays dropped: the same datagram again (a repeat of a stray, a late
        // datagram or a restart's that was outlived) is stale.
        for (int32_t i = 0; i < run.count; ++i) {
            const Member& member = run.members[static_cast<size_t>(i)];
            rememberOlder(member.print);
        }
        run.count = 0;
    }
    activeRuns_ &= ~given;
    return given;
}

uint32_t SequenceTracker::giveUpOutlived(SequenceNumber last, int64_t& lost) noexcept {
    uint32_t runs = 0;
    for (int32_t r = 0; r < RUNS; ++r) {
        Run& run = runs_[static_cast<size_t>(r)];
        // A single datagram, or a run just behind the newest that needed the numbers the
        // sequence now takes: strays, whatever they proved. A straggler or two of the sequence
        // may still come while a restart elsewhere goes on.
        const bool beside = run.near && distance(run.next, last) <= PROBATION - run.count;
        const bool outlived = run.count < 2 || beside || ++run.passed > STRAGGLERS;
        if (outlived && ((activeRuns_ >> r) & 1U) != 0) {
            runs |= 1U << r;
            lost += run.count >= 2 && run.proofs == run.count ? distance(run.first, run.next) : 0;
        }
    }
    return giveUp(runs);
}

uint32_t SequenceTracker::giveUpPassed() noexcept {
    uint32_t runs = 0;
    for (int32_t r = 0; r < RUNS; ++r) {
        const Run& run = runs_[static_cast<size_t>(r)];
        const int32_t behind = distance(run.first, *newest_);
        runs |= !run.near && behind >= 0 && behind < REORDER_DEPTH ? 1U << r : 0U;
    }
    return giveUp(runs);
}

uint32_t SequenceTracker::giveUpIdle() noexcept {
    uint32_t runs = 0;
    for (int32_t r = 0; r < RUNS; ++r) {
        runs |= packets_ - runs_[static_cast<size_t>(r)].touched > RUN_LIFE ? 1U << r : 0U;
    }
    return giveUp(runs);
}

bool SequenceTracker::inRun(SequenceNumber n, uint64_t print) const noexcept {
    for (int32_t r = 0; r < RUNS; ++r) {
        const Run& run = runs_[static_cast<size_t>(r)];
        for (int32_t i = 0; ((activeRuns_ >> r) & 1U) != 0 && i < run.count; ++i) {
            const Member& member = run.members[static_cast<size_t>(i)];
            // With another print it is another sequence's datagram, which the run does not take;
            // unless its header is the member's (a copy with other bytes): what came first at a
            // number stays, and the copy is a stray.
            if (member.n.seq31() == n.seq31() &&
                (print == 0 || member.print == 0 || member.print == print ||
                 sameHeader(member.block, incoming_))) {
                return true;
            }
        }
    }
    return false;
}

bool SequenceTracker::blocksDisagree(const Run& run, SequenceNumber n) const noexcept {
    for (int32_t i = 0; i < run.count; ++i) {
        const Member& member = run.members[static_cast<size_t>(i)];
        const bool apart = !sameBlock(member.block, incoming_);
        if (apart && (inBlock(member.block, n) || inBlock(incoming_, member.n))) {
            return true;
        }
    }
    return false;
}

int32_t SequenceTracker::runOf(SequenceNumber n, bool nearSide) const noexcept {
    int32_t best = -1;
    bool bestOfBlock = false;
    int32_t bestDistance = 0;
    for (int32_t r = 0; r < RUNS; ++r) {
        const Run& run = runs_[static_cast<size_t>(r)];
        // A run begun just behind the newest takes the numbers there, one begun elsewhere the
        // others, and either the one that follows it: late datagrams never join a restart ahead.
        const int32_t fromNext = distance(run.next, n);
        const bool side = run.near == nearSide || fromNext == 0;
        // Swaps a few numbers before its first, gaps of a few of its datagrams after its last;
        // near the numbers of the sequence before, where its stragglers come, one at most.
        // A run never holds two datagrams of one number: it would mix two sequences.
        const int32_t slack = nearPrevious(n)             ? RUN_REORDER
                              : run.count < PROBATION - 1 ? YOUNG_RUN_SLACK + 2 * run.span
                                                          : RUN_SLACK + 2 * run.span;
        bool ofBlock = false;
        bool taken = false;
        for (int32_t i = 0; i < run.count; ++i) {
            const Member& member = run.members[static_cast<size_t>(i)];
            ofBlock = ofBlock || sameBlock(member.block, incoming_);
            taken = taken || member.n.seq31() == n.seq31();
        }
        if (((activeRuns_ >> r) & 1U) == 0 || !side || distance(run.first, n) < -RUN_REORDER ||
            fromNext > slack || taken || blocksDisagree(run, n)) {
            continue;
        }
        // Of two that n may go on, the one with a datagram of its block and frame, then the one
        // it follows closest, then the one begun last: the other is an older restart's.
        const int32_t d = std::abs(fromNext);
        const bool better =
            best < 0 ||
            (ofBlock != bestOfBlock
                 ? ofBlock
                 : (d != bestDistance ? d < bestDistance
                                      : run.begun > runs_[static_cast<size_t>(best)].begun));
        if (better) {
            best = r;
            bestOfBlock = ofBlock;
            bestDistance = d;
        }
    }
    return best;
}

int32_t SequenceTracker::runAfter(SequenceNumber n) const noexcept {
    const int32_t r = runOf(n, false);
    if (r < 0 || distance(*newest_, n) != 1) {
        return -1;
    }
    const Run& run = runs_[static_cast<size_t>(r)];
    const bool after = distance(n, run.first) > 0;
    return after && run.count + 1 >= PROBATION ? r : -1;
}

SequenceTracker::Step SequenceTracker::takeOutOfOrder(SequenceNumber n, int32_t span,
                                                      std::optional<uint64_t> print) noexcept {
    Step step;
    if (!newest_) {
        remember(n, span, print);
        newest_ = n + (span - 1);
    } else {
        step = place(n, span, print.value_or(0));
    }
    refreshInOrderOnly();
    return step;
}

SequenceTracker::Step SequenceTracker::place(SequenceNumber n, int32_t span,
                                             uint64_t print) noexcept {
    ++packets_;
    Step step;
    step.givenUp = giveUpIdle();
    if (isRepeat(n, print) || inRun(n, print)) {
        step.verdict = Verdict::Stale;
        return step;
    }
    const int32_t d = distance(*newest_, n);
    const bool near = d <= 0 && d > -REORDER_DEPTH;
    const Taken& t = slot(n);
    // Another datagram at a number taken; a datagram at a number taken as a piece, which has no
    // header, is another too.
    const bool proof = print != 0 && (t.print != 0 || t.piece) && takenNow(n);
    // Near the numbers of the sequence before a restart, only the datagram that follows the
    // newest, or one a little ahead in the newest's frame, goes on from it: any other may be a
    // straggler. Elsewhere a datagram ahead is the sequence's own next, whatever run waits: a
    // run is confirmed by its own datagrams only.
    const auto ofNewestFrame = [&] {
        return incoming_.frame != 0 && d <= FRAME_REACH && slot(*newest_).frame == incoming_.frame;
    };
    if (d > 0 && d <= MAX_GAP && (d == 1 || !nearPrevious(n) || ofNewestFrame())) {
        const int32_t held = runAfter(n);
        if (held >= 0) {
            return join(held, n, span, print, proof, step);
        }
        // A proven run whose datagrams stand for numbers past the newest (a frame with more
        // pieces than the one taken at its number) goes on where they end, not the sequence.
        const int32_t beyond = runOf(n, true);
        if (beyond >= 0) {
            const Run& run = runs_[static_cast<size_t>(beyond)];
            if (run.proofs > 0 && run.next.seq31() == n.seq31() && distance(*newest_, n) > 1) {
                return join(beyond, n, span, print, proof, step);
            }
        }
        // A datagram beside a frame that only a sequence before took may be one of its
        // stragglers: no more than a run, which this sequence's next datagrams confirm if it is
        // theirs.
        if (ofOlderFrame(n)) {
            // Only with a run held ahead: one behind the newest is no sequence this one goes on.
            const int32_t ahead = runOf(n, false);
            return ahead >= 0 && !runs_[static_cast<size_t>(ahead)].near
                       ? join(ahead, n, span, print, proof, step)
                       : startRun(n, span, print, proof, false, step);
        }
        return goOn(n, span, print, d - 1, step);
    }
    const int32_t r = runOf(n, near);
    const bool proven = r >= 0 && runs_[static_cast<size_t>(r)].proofs > 0;
    // A late datagram of the sequence, in a gap it left (behind the newest, or behind a jump
    // that took it far ahead): no run, which late datagrams would grow; unless a run proven to
    // be a new sequence goes on from there, with one lost or swapped.
    const int32_t fromRun = r >= 0 ? distance(runs_[static_cast<size_t>(r)].next, n) : -1;
    if (fillsGap(n) && !(proven && fromRun >= 0 && fromRun <= RUN_REORDER)) {
        step.verdict = Verdict::Stale;
        return step;
    }
    // Late datagrams up to the newest with nothing to tell them from repeats: no run, which
    // would take them twice; a run without a proof that reached it was late datagrams too.
    if (near && !proof && d > -span) {
        if (r >= 0 && !proven) {
            step.givenUp |= giveUp(1U << r);
        }
        step.verdict = Verdict::Stale;
        return step;
    }
    if (r >= 0) {
        return join(r, n, span, print, proof, step);
    }
    return startRun(n, span, print, proof, near, step);
}

SequenceTracker::Step SequenceTracker::goOn(SequenceNumber n, int32_t span, uint64_t print,
                                            int64_t gap, Step step) noexcept {
    // A run beside the sequence was late datagrams or strays once the sequence goes on: a camera
    // that restarted sends its new numbers without the old sequence going on beside them.
    step.givenUp |= giveUpOutlived(n + (span - 1), step.lostBeside);
    remember(n, span, print);
    moveTo(n + (span - 1));
    step.givenUp |= giveUpPassed();
    step.verdict = Verdict::Next;
    step.gap = gap;
    return step;
}

SequenceTracker::Step SequenceTracker::startRun(SequenceNumber n, int32_t span, uint64_t print,
                                                bool proof, bool near, Step step) noexcept {
    int32_t r = 0;
    while (r < RUNS && ((activeRuns_ >> r) & 1U)) {
        ++r;
    }
    if (r == RUNS) {
        // No run waits on another: the one that grew least recently gives way.
        r = 0;
        for (int32_t i = 1; i < RUNS; ++i) {
            if (runs_[static_cast<size_t>(i)].touched < runs_[static_cast<size_t>(r)].touched) {
                r = i;
            }
        }
        step.givenUp |= giveUp(1U << r);
    }
    Run& run = runs_[static_cast<size_t>(r)];
    run = Run{};
    run.first = n;
    run.next = n;
    run.span = span;
    run.begun = packets_;
    run.near = near;
    activeRuns_ |= 1U << r;
    return join(r, n, span, print, proof, step);
}

SequenceTracker::Step SequenceTracker::join(int32_t r, SequenceNumber n, int32_t span,
                                            uint64_t print, bool proof, Step step) noexcept {
    Run& run = runs_[static_cast<size_t>(r)];
    run.members[static_cast<size_t>(run.count)] = {n, span, print, incoming_};
    ++run.count;
    run.proofs += proof ? 1 : 0;
    run.covered += span;
    run.span = std::max(run.span, span);
    run.touched = packets_;
    run.passed = 0;
    if (distance(run.first, n) < 0) {
        run.first = n;
    }
    if (distance(run.next, n + span) > 0) {
        run.next = n + span;
    }
    const bool confirmed =
        run.count >= NEAR_PROBATION || (run.count >= PROBATION && (!run.near || run.proofs > 0));
    if (!confirmed) {
        step.verdict = run.near ? Verdict::Kept : Verdict::Held;
        step.run = r;
        return step;
    }
    return confirm(r, step);
}

SequenceTracker::Step SequenceTracker::confirm(int32_t r, Step step) noexcept {
    Run& run = runs_[static_cast<size_t>(r)];
    // The runs begun before it were late datagrams, strays or a restart this one outlived, and
    // so was a single number without a proof; one begun since may be a later restart, and goes
    // on being followed.
    uint32_t outlived = 0;
    for (int32_t q = 0; q < RUNS; ++q) {
        const Run& other = runs_[static_cast<size_t>(q)];
        const bool stray = other.count < 2 && other.proofs == 0;
        outlived |= q != r && (other.begun <= run.begun || stray) ? 1U << q : 0U;
    }
    const int32_t ahead = distance(*newest_, run.first);
    const bool goesOn = ahead > 0 && ahead <= MAX_GAP;
    step.givenUp |= giveUp(outlived);
    const int64_t inside = std::max<int64_t>(0, distance(run.first, run.next) - run.covered);
    const SequenceNumber last = run.next + (-1);
    step.run = r;
    if (goesOn) {
        // A run that began a little ahead, near the old sequence's numbers where a jump alone
        // could have been one of its stragglers: the sequence went on after a gap.
        step.verdict = Verdict::GoesOn;
        step.gap = ahead - 1 + inside;
        moveTo(last);
    } else {
        step.verdict = Verdict::Restart;
        step.gap = inside;
        previous_ = newest_;
        sinceRestart_ = 0;
        ++generation_;
        newest_ = last;
        // What proved the runs left was told against the sequence before.
        for (Run& other : runs_) {
            other.proofs = 0;
        }
    }
    for (int32_t i = 0; i < run.count; ++i) {
        const Member& member = run.members[static_cast<size_t>(i)];
        incoming_ = member.block;
        remember(member.n, member.span, member.print);
    }
    run.count = 0;
    activeRuns_ &= ~(1U << r);
    if (step.verdict == Verdict::GoesOn) {
        step.givenUp |= giveUpPassed();
    }
    return step;
}

}  // namespace tamor
