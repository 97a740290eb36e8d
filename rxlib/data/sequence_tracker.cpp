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
                               std::optional<int64_t> pts) noexcept {
    const int32_t count = std::clamp(span, 1, RING);
    for (int32_t i = 0; i < count; ++i) {
        rememberOne(n + i, pts);
    }
}

bool SequenceTracker::holds(const Taken& u, SequenceNumber m, int64_t pts) const noexcept {
    // By its number alone, in any sequence.
    const bool number =
        u.key >= 0 &&
        ((static_cast<uint64_t>(u.key) ^ static_cast<uint64_t>(keyOf(m))) & NUMBER_MASK) == 0;
    return number && u.pts == pts;
}

bool SequenceTracker::ofFrameBeside(SequenceNumber n, int64_t pts) const noexcept {
    for (int32_t i = -FRAME_REACH; i <= FRAME_REACH; ++i) {
        const SequenceNumber m = n + i;
        const size_t slot = slotOf(m);
        if (i != 0 && (holds(taken_[slot], m, pts) || holds(older_[slot], m, pts))) {
            return true;
        }
    }
    return false;
}

bool SequenceTracker::betweenNeighbours(SequenceNumber n, int64_t pts) const noexcept {
    std::array<std::optional<int64_t>, 2> nearest;
    for (int32_t i = 1; i <= FRAME_REACH; ++i) {
        for (size_t side = 0; side < nearest.size(); ++side) {
            const SequenceNumber m = n + (side == 0 ? -i : i);
            const Taken& u = taken_[slotOf(m)];
            if (!nearest[side] && holds(u, m, u.pts)) {
                nearest[side] = u.pts;
            }
        }
    }
    return nearest[0] && nearest[1] && *nearest[0] < pts && pts < *nearest[1];
}

bool SequenceTracker::continuesOlder(SequenceNumber n, int64_t pts) const noexcept {
    for (int32_t i = 1; i <= FRAME_REACH; ++i) {
        const SequenceNumber m = n + (-i);
        const size_t slot = slotOf(m);
        const Taken& t = taken_[slot];
        const Taken& u = t.key != keyOf(m) && holds(t, m, t.pts) ? t : older_[slot];
        if (holds(u, m, u.pts)) {
            return u.pts <= pts;
        }
    }
    return false;
}

SequenceTracker::Match SequenceTracker::match(SequenceNumber n,
                                              std::optional<int64_t> pts) const noexcept {
    if (!pts) {
        return Match::Unknown;
    }
    const size_t slot = slotOf(n);
    const Taken& t = taken_[slot];
    const bool takenNow = t.key == keyOf(n);
    if (takenNow && t.pts == *pts) {
        return Match::Repeat;
    }
    // Taken with this pts before a restart, as its slot still says or as kept when this
    // sequence took the number: a straggler.
    if ((!takenNow && holds(t, n, *pts)) || holds(older_[slot], n, *pts)) {
        return Match::OldSequence;
    }
    // A number beside it was taken with its pts, in this sequence or one before: a late packet
    // of that frame, not a new sequence's even where this one took its number.
    if (ofFrameBeside(n, *pts)) {
        return Match::OldFrame;
    }
    if (takenNow) {
        // A new sequence's pts go on from the old one's: a later pts is a proof, unless it is
        // still before the newest's (a late packet of the sequence). An earlier one is a
        // straggler of the sequence before when it lies after what that one took just below
        // it; else it may be a camera that set its clock back: no proof either way.
        if (*pts > t.pts) {
            return ptsBeforeNewest(pts) ? Match::Unknown : Match::Another;
        }
        return continuesOlder(n, *pts) ? Match::OldSequence : Match::Unknown;
    }
    // Its pts lies between those of the nearest numbers taken either side: a frame between.
    return betweenNeighbours(n, *pts) ? Match::OldFrame : Match::Unknown;
}

bool SequenceTracker::ptsBeforeNewest(std::optional<int64_t> pts) const noexcept {
    if (!pts || !newest_) {
        return false;
    }
    const Taken& t = taken_[slotOf(*newest_)];
    return t.key == keyOf(*newest_) && *pts < t.pts;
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
        const Taken& t = taken_[slotOf(*newest_)];
        expectedPts_ = t.key == keyOf(*newest_) ? t.pts : NO_PTS;
    }
}

uint32_t SequenceTracker::giveUp(uint32_t runs) noexcept {
    const uint32_t given = runs & activeRuns_;
    for (int32_t r = 0; r < RUNS; ++r) {
        if ((given >> r) & 1U) {
            runs_[static_cast<size_t>(r)].count = 0;
        }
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

uint32_t SequenceTracker::giveUpPassed(std::optional<int64_t> pts) noexcept {
    uint32_t runs = 0;
    for (int32_t r = 0; pts && r < RUNS; ++r) {
        const std::optional<int64_t> ran = runs_[static_cast<size_t>(r)].pts;
        runs |= ran && *ran < *pts && !ptsBeforeNewest(ran) ? 1U << r : 0U;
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

bool SequenceTracker::inRun(SequenceNumber n, std::optional<int64_t> pts,
                            bool ahead) const noexcept {
    for (int32_t r = 0; r < RUNS; ++r) {
        const Member* member =
            ((activeRuns_ >> r) & 1U) != 0 ? memberOf(runs_[static_cast<size_t>(r)], n) : nullptr;
        if (member == nullptr) {
            continue;
        }
        // With another pts it is another sequence's packet, which the run does not take. Ahead
        // of the newest a run's number is the run's whatever its pts (the sequence taking it
        // would leave the run's packets behind its newest), unless one of the two has pts
        // before the newest's: a straggler's.
        const bool samePts = !pts || !member->pts || *member->pts == *pts;
        if (samePts || (ahead && ptsBeforeNewest(member->pts) == ptsBeforeNewest(pts))) {
            return true;
        }
    }
    return false;
}

bool SequenceTracker::ptsFits(const Run& run, SequenceNumber n,
                              std::optional<int64_t> pts) const noexcept {
    if (!pts) {
        return true;
    }
    // Packets before the newest's pts (stragglers, or a camera that set its clock back) and
    // packets after it never make one run; one that the sequence's newest has come between
    // grows no more.
    const bool before = ptsBeforeNewest(pts);
    if ((run.firstPts && ptsBeforeNewest(run.firstPts) != before) ||
        (run.pts && ptsBeforeNewest(run.pts) != before)) {
        return false;
    }
    for (int32_t i = 0; i < run.count; ++i) {
        const Member& member = run.members[static_cast<size_t>(i)];
        const int32_t d = distance(member.n, n);
        if (member.pts && ((d > 0 && *pts < *member.pts) || (d < 0 && *pts > *member.pts))) {
            return false;
        }
    }
    return true;
}

int32_t SequenceTracker::runOf(SequenceNumber n, bool nearSide,
                               std::optional<int64_t> pts) const noexcept {
    int32_t best = -1;
    int32_t bestDistance = 0;
    for (int32_t r = 0; r < RUNS; ++r) {
        const Run& run = runs_[static_cast<size_t>(r)];
        // A run begun just behind the newest takes the numbers there, one begun elsewhere the
        // others (and the one that follows it): late packets never join a restart ahead.
        const int32_t fromNext = distance(run.next, n);
        const bool side = run.near == nearSide || (nearSide && fromNext == 0);
        // Swaps a few numbers before its first, gaps of a few of its packets after its last.
        // A run never holds two packets of one number: it would mix two sequences. Of two that
        // n follows as well, the one that grew last: the other is an older restart's.
        const bool closer = best < 0 || std::abs(fromNext) < bestDistance ||
                            (std::abs(fromNext) == bestDistance &&
                             run.touched > runs_[static_cast<size_t>(best)].touched);
        if (((activeRuns_ >> r) & 1U) && side && distance(run.first, n) >= -RUN_REORDER &&
            fromNext <= RUN_SLACK + 2 * run.span && closer && memberOf(run, n) == nullptr &&
            ptsFits(run, n, pts)) {
            best = r;
            bestDistance = std::abs(fromNext);
        }
    }
    return best;
}

int32_t SequenceTracker::runAfter(SequenceNumber n, std::optional<int64_t> pts) const noexcept {
    const int32_t r = runOf(n, false, pts);
    if (r < 0 || distance(*newest_, n) != 1) {
        return -1;
    }
    const Run& run = runs_[static_cast<size_t>(r)];
    const bool after = distance(n, run.first) > 0;
    return after && run.count + 1 >= PROBATION ? r : -1;
}

bool SequenceTracker::proven(const Run& run) const noexcept {
    // The sequence went on past the run's pts since: the run was a late one.
    return run.proofs > 0 && !ptsBeforeNewest(run.pts);
}

bool SequenceTracker::runTakesAhead(const Run& run, SequenceNumber n,
                                    std::optional<int64_t> pts) const noexcept {
    if (!pts || !run.pts || !proven(run)) {
        return false;
    }
    // The packet goes on with the sequence's newest frame.
    if (match(*newest_, pts) == Match::Repeat) {
        return false;
    }
    return distance(run.first, n) >= 0;
}

SequenceTracker::Step SequenceTracker::takeOutOfOrder(SequenceNumber n, int32_t span,
                                                      std::optional<int64_t> pts) noexcept {
    Step step;
    if (!newest_) {
        remember(n, span, pts);
        newest_ = n + (span - 1);
    } else {
        step = place(n, span, pts);
    }
    refreshInOrderOnly();
    return step;
}

SequenceTracker::Step SequenceTracker::place(SequenceNumber n, int32_t span,
                                             std::optional<int64_t> pts) noexcept {
    ++packets_;
    Step step;
    step.givenUp = giveUpIdle();
    const int32_t d = distance(*newest_, n);
    const Match m = match(n, pts);
    const bool near = d <= 0 && d > -REORDER_DEPTH;
    // Near the numbers of the sequence before a restart, only a packet that follows the newest,
    // or belongs to its frame, goes on from it: any other may be a straggler.
    // Nor does one with a pts before the newest's: a camera's pts go on with its numbers.
    const bool ahead = d > 0 && d <= MAX_GAP && m != Match::OldSequence &&
                       (d == 1 || !nearPrevious(n) || match(*newest_, pts) == Match::Repeat) &&
                       !ptsBeforeNewest(pts);
    // Repeated in its run.
    if (inRun(n, pts, ahead)) {
        step.verdict = Verdict::Stale;
        return step;
    }
    if (ahead) {
        const int32_t r = runOf(n, true, pts);
        if (r >= 0 && runTakesAhead(runs_[static_cast<size_t>(r)], n, pts)) {
            return join(r, n, span, pts, m, step);
        }
        const int32_t held = runAfter(n, pts);
        if (held >= 0) {
            return join(held, n, span, pts, m, step);
        }
        return goOn(n, span, pts, d - 1, step);
    }
    const int32_t r = runOf(n, near, pts);
    // Taken, or a late packet of a frame taken.
    if (m == Match::Repeat || m == Match::OldSequence || m == Match::OldFrame) {
        step.verdict = Verdict::Stale;
        return step;
    }
    // Late packets up to the newest, which nothing tells from a repeat: no run, which would
    // take them twice; a run without a proof that reached it was late packets too.
    if (near && m != Match::Another && d > -span) {
        if (r >= 0 && runs_[static_cast<size_t>(r)].proofs == 0) {
            step.givenUp |= giveUp(1U << r);
        }
        step.verdict = Verdict::Stale;
        return step;
    }
    if (r >= 0) {
        return join(r, n, span, pts, m, step);
    }
    return startRun(n, span, pts, m, near, step);
}

SequenceTracker::Step SequenceTracker::goOn(SequenceNumber n, int32_t span,
                                            std::optional<int64_t> pts, int64_t gap,
                                            Step step) noexcept {
    // A run beside the sequence without a proof of its own was late packets, or a stray, once
    // the sequence goes on.
    step.givenUp |= giveUpOutlived() | giveUpPassed(pts);
    remember(n, span, pts);
    moveTo(n + (span - 1));
    step.verdict = Verdict::Next;
    step.gap = gap;
    return step;
}

SequenceTracker::Step SequenceTracker::startRun(SequenceNumber n, int32_t span,
                                                std::optional<int64_t> pts, Match match, bool near,
                                                Step step) noexcept {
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
    run.firstPts = pts;
    run.pts = pts;
    run.count = 0;
    run.proofs = 0;
    run.covered = 0;
    run.span = span;
    run.near = near;
    activeRuns_ |= 1U << r;
    return join(r, n, span, pts, match, step);
}

SequenceTracker::Step SequenceTracker::join(int32_t r, SequenceNumber n, int32_t span,
                                            std::optional<int64_t> pts, Match match,
                                            Step step) noexcept {
    Run& run = runs_[static_cast<size_t>(r)];
    run.members[static_cast<size_t>(run.count)] = {n, span, pts};
    ++run.count;
    run.proofs += match == Match::Another ? 1 : 0;
    run.covered += span;
    run.span = std::max(run.span, span);
    run.touched = packets_;
    run.passed = 0;
    if (distance(run.first, n) < 0) {
        run.first = n;
        run.firstPts = pts;
    }
    if (distance(run.next, n + span) > 0) {
        run.next = n + span;
        run.pts = pts;
    }
    // A run whose pts lie before the newest's is stragglers of a sequence before, unless the
    // camera set its clock back: only a long run tells.
    const bool confirmed =
        run.count >= NEAR_PROBATION ||
        (run.count >= PROBATION && (!run.near || proven(run)) && !ptsBeforeNewest(run.pts));
    if (!confirmed) {
        step.verdict = run.near ? Verdict::Kept : Verdict::Held;
        step.run = r;
        return step;
    }
    return confirm(r, step);
}

SequenceTracker::Step SequenceTracker::confirm(int32_t r, Step step) noexcept {
    Run& run = runs_[static_cast<size_t>(r)];
    // The other runs were late packets, strays or a restart this one outlived; one with pts
    // after this one's is a later restart, which goes on being followed.
    uint32_t outlived = 0;
    for (int32_t q = 0; q < RUNS; ++q) {
        const std::optional<int64_t> later = runs_[static_cast<size_t>(q)].pts;
        outlived |= q != r && (!later || !run.pts || *later <= *run.pts) ? 1U << q : 0U;
    }
    step.givenUp |= giveUp(outlived);
    const int64_t inside = std::max<int64_t>(0, distance(run.first, run.next) - run.covered);
    const int32_t ahead = distance(*newest_, run.first);
    const SequenceNumber last = run.next + (-1);
    step.run = r;
    if (ahead > 0 && ahead <= MAX_GAP) {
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
    }
    for (int32_t i = 0; i < run.count; ++i) {
        const Member& member = run.members[static_cast<size_t>(i)];
        remember(member.n, member.span, member.pts);
    }
    giveUp(1U << r);
    return step;
}

}  // namespace tamor
