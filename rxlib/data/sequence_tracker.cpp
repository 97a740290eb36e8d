#include "rxlib/data/sequence_tracker.h"

#include <algorithm>
#include <cstdlib>

namespace tamor {

namespace {

int32_t distance(SequenceNumber from, SequenceNumber to) noexcept {
    return SequenceNumber::distance31(from.seq31(), to.seq31());
}

}  // namespace

void SequenceTracker::remember(SequenceNumber n, int32_t span,
                               std::optional<int64_t> stamp) noexcept {
    const int32_t count = std::clamp(span, 1, RING);
    for (int32_t i = 0; i < count; ++i) {
        rememberOne(n + i, stamp);
    }
}

bool SequenceTracker::holds(const Taken& u, SequenceNumber m, int64_t stamp) const noexcept {
    // By its number alone, in any sequence.
    const bool number =
        u.key >= 0 &&
        ((static_cast<uint64_t>(u.key) ^ static_cast<uint64_t>(keyOf(m))) & NUMBER_MASK) == 0;
    return number && u.stamped && u.stamp == stamp;
}

bool SequenceTracker::ofFrameBeside(SequenceNumber n, int64_t stamp) const noexcept {
    for (int32_t i = -FRAME_REACH; i <= FRAME_REACH; ++i) {
        const SequenceNumber m = n + i;
        const size_t slot = slotOf(m);
        if (i != 0 && (holds(taken_[slot], m, stamp) || holds(older_[slot], m, stamp))) {
            return true;
        }
    }
    return false;
}

bool SequenceTracker::ofOlderFrame(SequenceNumber n, int64_t stamp) const noexcept {
    // The very packet a sequence before took here again: a camera that started again the very
    // same, as likely as a straggler.
    if (takenBefore(n, stamp)) {
        return false;
    }
    bool older = false;
    for (int32_t i = -FRAME_REACH; i <= FRAME_REACH; ++i) {
        const SequenceNumber m = n + i;
        const size_t slot = slotOf(m);
        const Taken& t = taken_[slot];
        if (holds(t, m, stamp) && t.key == keyOf(m)) {
            return false;  // this sequence took a packet of that frame too
        }
        older = older || holds(t, m, stamp) || holds(older_[slot], m, stamp);
    }
    return older;
}

bool SequenceTracker::takenBefore(SequenceNumber n, int64_t stamp) const noexcept {
    const size_t slot = slotOf(n);
    return (holds(taken_[slot], n, stamp) && taken_[slot].key != keyOf(n)) ||
           holds(older_[slot], n, stamp);
}

bool SequenceTracker::replaysOlder() const noexcept {
    const Taken& t = taken_[slotOf(*newest_)];
    return t.key == keyOf(*newest_) && t.stamped && takenBefore(*newest_, t.stamp);
}

bool SequenceTracker::isProof(SequenceNumber n, std::optional<int64_t> stamp) const noexcept {
    if (!stamp) {
        return false;
    }
    const size_t slot = slotOf(n);
    const Taken& t = taken_[slot];
    // A packet and its repeats have one stamp; one the sequence before took here with this stamp
    // is its straggler, and one with the stamp of a number beside is a late packet of that frame.
    return t.key == keyOf(n) && t.stamped && t.stamp != *stamp && !holds(older_[slot], n, *stamp) &&
           !ofFrameBeside(n, *stamp);
}

bool SequenceTracker::ofSequence(SequenceNumber n, std::optional<int64_t> stamp) const noexcept {
    return withNewest(stamp) || (stamp && ofFrameBeside(n, *stamp));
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

bool SequenceTracker::withNewest(std::optional<int64_t> stamp) const noexcept {
    const Taken& t = taken_[slotOf(*newest_)];
    return stamp && t.key == keyOf(*newest_) && t.stamped && t.stamp == *stamp;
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

uint32_t SequenceTracker::giveUp(uint32_t runs, bool outlived) noexcept {
    const uint32_t given = runs & activeRuns_;
    for (int32_t r = 0; r < RUNS; ++r) {
        Run& run = runs_[static_cast<size_t>(r)];
        if (((given >> r) & 1U) == 0) {
            continue;
        }
        // The packets of a run a restart outlived are stragglers when they come again: kept as
        // a sequence before took them.
        for (int32_t i = 0; outlived && i < run.count; ++i) {
            const Member& member = run.members[static_cast<size_t>(i)];
            if (member.stamp) {
                older_[slotOf(member.n)] = {keyOf(member.n), *member.stamp, true};
            }
        }
        run.count = 0;
    }
    activeRuns_ &= ~given;
    return given;
}

uint32_t SequenceTracker::giveUpOutlived() noexcept {
    uint32_t runs = 0;
    for (int32_t r = 0; r < RUNS; ++r) {
        Run& run = runs_[static_cast<size_t>(r)];
        // A straggler or two of the sequence may still come after a restart began.
        const bool outlived = run.count < 2 || ++run.passed > STRAGGLERS;
        runs |= run.proofs == 0 && outlived ? 1U << r : 0U;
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

const SequenceTracker::Member* SequenceTracker::memberOf(const Run& run,
                                                         SequenceNumber n) noexcept {
    for (int32_t i = 0; i < run.count; ++i) {
        const Member& member = run.members[static_cast<size_t>(i)];
        if (member.n.seq31() == n.seq31()) {
            return &member;
        }
    }
    return nullptr;
}

bool SequenceTracker::inRun(SequenceNumber n, std::optional<int64_t> stamp) const noexcept {
    for (int32_t r = 0; r < RUNS; ++r) {
        const Member* member =
            ((activeRuns_ >> r) & 1U) != 0 ? memberOf(runs_[static_cast<size_t>(r)], n) : nullptr;
        // With another stamp it is another sequence's packet, which the run does not take.
        if (member != nullptr && (!stamp || !member->stamp || *member->stamp == *stamp)) {
            return true;
        }
    }
    return false;
}

bool SequenceTracker::isRepeat(SequenceNumber n, std::optional<int64_t> stamp) const noexcept {
    const size_t slot = slotOf(n);
    return stamp && (holds(taken_[slot], n, *stamp) || holds(older_[slot], n, *stamp));
}

namespace {

bool inBlock(SequenceTracker::Block block, SequenceNumber n) noexcept {
    const int32_t position = SequenceNumber::distance31(block.base, n.seq31());
    return block.size > 0 && position >= 0 && position < block.size;
}

bool sameBlock(SequenceTracker::Block a, SequenceTracker::Block b) noexcept {
    return a.size > 0 && a.base == b.base && a.size == b.size;
}

}  // namespace

bool SequenceTracker::ofRunFrame(const Run& run, SequenceNumber n,
                                 std::optional<int64_t> stamp) const noexcept {
    for (int32_t i = 0; i < run.count; ++i) {
        const Member& member = run.members[static_cast<size_t>(i)];
        const bool sameStamp =
            stamp && member.stamp == stamp && std::abs(distance(member.n, n)) <= FRAME_REACH;
        if (sameStamp || sameBlock(member.block, incoming_)) {
            return true;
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

int32_t SequenceTracker::runOf(SequenceNumber n, bool nearSide, bool repeat,
                               std::optional<int64_t> stamp) const noexcept {
    int32_t best = -1;
    bool bestOfFrame = false;
    int32_t bestDistance = 0;
    for (int32_t r = 0; r < RUNS; ++r) {
        const Run& run = runs_[static_cast<size_t>(r)];
        // A run begun just behind the newest takes the numbers there, one begun elsewhere the
        // others, and either the one that follows it: late packets never join a restart ahead.
        const int32_t fromNext = distance(run.next, n);
        const bool side = run.near == nearSide || fromNext == 0;
        // Swaps a few numbers before its first, gaps of a few of its packets after its last.
        // A run never holds two packets of one number: it would mix two sequences. A run
        // replays what the sequence took (a camera that started again the very same), or brings
        // what it did not: never both.
        const int32_t slack = run.count < PROBATION - 1 ? YOUNG_RUN_SLACK : RUN_SLACK;
        if (((activeRuns_ >> r) & 1U) == 0 || !side || run.repeats != repeat ||
            distance(run.first, n) < -RUN_REORDER || fromNext > slack + 2 * run.span ||
            memberOf(run, n) != nullptr || blocksDisagree(run, n)) {
            continue;
        }
        // Of two that n may go on, the one with a packet of its frame, then the one it follows
        // closest, then the one begun last: the other is an older restart's.
        const bool ofFrame = ofRunFrame(run, n, stamp);
        const int32_t d = std::abs(fromNext);
        const bool better =
            best < 0 ||
            (ofFrame != bestOfFrame
                 ? ofFrame
                 : (d != bestDistance ? d < bestDistance
                                      : run.begun > runs_[static_cast<size_t>(best)].begun));
        if (better) {
            best = r;
            bestOfFrame = ofFrame;
            bestDistance = d;
        }
    }
    return best;
}

int32_t SequenceTracker::runAfter(SequenceNumber n, bool repeat,
                                  std::optional<int64_t> stamp) const noexcept {
    const int32_t r = runOf(n, false, repeat, stamp);
    if (r < 0 || distance(*newest_, n) != 1) {
        return -1;
    }
    const Run& run = runs_[static_cast<size_t>(r)];
    const bool after = distance(n, run.first) > 0;
    return after && run.count + 1 >= PROBATION ? r : -1;
}

SequenceTracker::Step SequenceTracker::takeOutOfOrder(SequenceNumber n, int32_t span,
                                                      std::optional<int64_t> stamp) noexcept {
    Step step;
    if (!newest_) {
        remember(n, span, stamp);
        newest_ = n + (span - 1);
    } else {
        step = place(n, span, stamp);
    }
    refreshInOrderOnly();
    return step;
}

SequenceTracker::Step SequenceTracker::place(SequenceNumber n, int32_t span,
                                             std::optional<int64_t> stamp) noexcept {
    ++packets_;
    Step step;
    step.givenUp = giveUpIdle();
    const int32_t d = distance(*newest_, n);
    const bool near = d <= 0 && d > -REORDER_DEPTH;
    // Near the numbers of the sequence before a restart, only the packet that follows the newest
    // goes on from it: any other may be a straggler.
    const bool ahead = d > 0 && d <= MAX_GAP && (d == 1 || !nearPrevious(n));
    // Repeated in its run; or a straggler of a sequence before, whatever its number: of a frame
    // only that one took, or the very packet it took ahead of the newest, where this sequence
    // does not take that one's packets again (a camera that started again the very same).
    if (inRun(n, stamp) || (stamp && (ofOlderFrame(n, *stamp) ||
                                      (d > 0 && takenBefore(n, *stamp) && !replaysOlder())))) {
        step.verdict = Verdict::Stale;
        return step;
    }
    const bool proof = isProof(n, stamp);
    const bool repeat = isRepeat(n, stamp);
    if (ahead) {
        // A run proven to be a new sequence takes the numbers after it from the old one.
        const int32_t r = runOf(n, true, repeat, stamp);
        if (r >= 0 && runs_[static_cast<size_t>(r)].proofs > 0 &&
            distance(runs_[static_cast<size_t>(r)].first, n) >= 0 && !ofSequence(n, stamp)) {
            return join(r, n, span, stamp, proof, step);
        }
        const int32_t held = runAfter(n, repeat, stamp);
        if (held >= 0) {
            return join(held, n, span, stamp, proof, step);
        }
        return goOn(n, span, stamp, d - 1, step);
    }
    int32_t r = runOf(n, near, repeat, stamp);
    // A run proven to be a new sequence by its stamps takes none of the sequence's frames.
    const bool proven = r >= 0 && runs_[static_cast<size_t>(r)].proofs > 0;
    if (proven && ofSequence(n, stamp)) {
        r = -1;
    }
    // A late packet of the sequence, in a gap it left (behind the newest, or behind a jump that
    // took it far ahead): no run, which late packets would grow; unless a run proven to be a new
    // sequence goes on there.
    if (fillsGap(n) && !(proven && r >= 0)) {
        step.verdict = Verdict::Stale;
        return step;
    }
    // Late packets up to the newest, which nothing tells from a repeat: no run, which would
    // take them twice; a run without a proof that reached it was late packets too.
    if (near && !proof && d > -span) {
        if (r >= 0 && runs_[static_cast<size_t>(r)].proofs == 0) {
            step.givenUp |= giveUp(1U << r);
        }
        step.verdict = Verdict::Stale;
        return step;
    }
    if (r >= 0) {
        return join(r, n, span, stamp, proof, step);
    }
    return startRun(n, span, stamp, proof, near, repeat, step);
}

SequenceTracker::Step SequenceTracker::goOn(SequenceNumber n, int32_t span,
                                            std::optional<int64_t> stamp, int64_t gap,
                                            Step step) noexcept {
    // A run beside the sequence without a proof of its own was late packets, or a stray, once
    // the sequence goes on.
    step.givenUp |= giveUpOutlived();
    remember(n, span, stamp);
    moveTo(n + (span - 1));
    step.givenUp |= giveUpPassed();
    step.verdict = Verdict::Next;
    step.gap = gap;
    return step;
}

SequenceTracker::Step SequenceTracker::startRun(SequenceNumber n, int32_t span,
                                                std::optional<int64_t> stamp, bool proof, bool near,
                                                bool repeat, Step step) noexcept {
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
    run.first = n;
    run.next = n;
    run.count = 0;
    run.proofs = 0;
    run.covered = 0;
    run.span = span;
    run.begun = packets_;
    run.near = near;
    run.repeats = repeat;
    activeRuns_ |= 1U << r;
    return join(r, n, span, stamp, proof, step);
}

SequenceTracker::Step SequenceTracker::join(int32_t r, SequenceNumber n, int32_t span,
                                            std::optional<int64_t> stamp, bool proof,
                                            Step step) noexcept {
    Run& run = runs_[static_cast<size_t>(r)];
    run.members[static_cast<size_t>(run.count)] = {n, span, stamp, incoming_};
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
    // The runs begun before it were late packets, strays or a restart this one outlived, and so
    // was a single number without a proof; one begun since may be a later restart, and goes on
    // being followed.
    uint32_t outlived = 0;
    for (int32_t q = 0; q < RUNS; ++q) {
        const Run& other = runs_[static_cast<size_t>(q)];
        const bool stray = other.count < 2 && other.proofs == 0;
        outlived |= q != r && (other.begun <= run.begun || stray) ? 1U << q : 0U;
    }
    const int32_t ahead = distance(*newest_, run.first);
    const bool goesOn = ahead > 0 && ahead <= MAX_GAP;
    step.givenUp |= giveUp(outlived, !goesOn);
    const int64_t inside = std::max<int64_t>(0, distance(run.first, run.next) - run.covered);
    const SequenceNumber last = run.next + (-1);
    step.run = r;
    if (goesOn) {
        // A run that began a little ahead, near the old sequence's numbers where a jump
        // alone could have been one of its stragglers: the sequence went on after a gap.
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
        remember(member.n, member.span, member.stamp);
    }
    run.count = 0;
    activeRuns_ &= ~(1U << r);
    if (step.verdict == Verdict::GoesOn) {
        step.givenUp |= giveUpPassed();
    }
    return step;
}

}  // namespace tamor
