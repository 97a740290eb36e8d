#include "rxlib/analyser/frame_end_hint.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tamor {

bool FrameEndHint::mayEndFrame(const TamorHeader& h, SequenceNumber fullSeq,
                               uint64_t print) noexcept {
    const std::optional<SequenceNumber> before = sequence_.newest();
    const SequenceTracker::Step step =
        sequence_.take(fullSeq, 1, print, SequenceTracker::blockOf(h));
    const SequenceTracker::Verdict verdict = step.verdict;
    for (size_t r = 0; step.givenUp != 0 && r < setAsideCount_.size(); ++r) {
        if ((step.givenUp >> r) & 1U) {
            setAsideCount_[r] = 0;
        }
    }
    // A packet at or behind the newest one (a duplicate, a late parity, any packet of a frame
    // that passed) is dropped by the checker: it leaves the count of the frame in progress as it
    // stands. So does one the checker sets aside until a new sequence is confirmed. It still
    // wakes the stage.
    if (verdict == SequenceTracker::Verdict::Stale || verdict == SequenceTracker::Verdict::Kept) {
        // Unless the newest one was refused (it failed verification, or its payload was bad):
        // then the checker takes this one, and the others of the block behind it. They count
        // among the block's positions that came, so its end is found either way; a refused
        // packet of a position that never comes leaves the end to the hand-off's bound.
        if (inFrame_ && stampOf(h) == frameStamp_ && h.seqNumBase == blockBase_ &&
            fullSeq == h.fullSeqNum && h.positionInBlock() < h.fbs) {
            markSeen(h.positionInBlock());
        }
        if (verdict == SequenceTracker::Verdict::Stale) {
            return true;
        }
    }
    if (verdict == SequenceTracker::Verdict::Held || verdict == SequenceTracker::Verdict::Kept) {
        const auto r = static_cast<size_t>(step.run);
        if (setAsideCount_[r] < setAside_[r].size()) {
            setAside_[r][setAsideCount_[r]++] = {h, fullSeq};
        }
        return true;
    }
    if (verdict == SequenceTracker::Verdict::Restart ||
        verdict == SequenceTracker::Verdict::GoesOn) {
        // The run's packets and this one are taken together in number order, the first of them
        // as after a gap.
        const auto r = static_cast<size_t>(step.run);
        std::array<SetAside, SequenceTracker::NEAR_PROBATION>& run = setAside_[r];
        const size_t n = std::exchange(setAsideCount_[r], 0);
        // On the wire's circle, as the tracker placed them.
        const auto before = [](SequenceNumber a, SequenceNumber b) {
            return SequenceNumber::isBefore31(a.seq31(), b.seq31());
        };
        std::sort(
            run.begin(), run.begin() + static_cast<std::ptrdiff_t>(n),
            [&](const SetAside& a, const SetAside& b) { return before(a.fullSeq, b.fullSeq); });
        // Unless it goes on with the frame in progress: the packets the restart replaced there
        // (a copy taken ahead of the others) stay counted.
        const TamorHeader& first = n > 0 && before(run[0].fullSeq, fullSeq) ? run[0].header : h;
        if (verdict == SequenceTracker::Verdict::Restart &&
            !(inFrame_ && stampOf(first) == frameStamp_ && first.seqNumBase == blockBase_)) {
            inFrame_ = false;
        }
        bool mayEnd = false;
        std::optional<SequenceNumber> previous;
        const auto countInOrder = [&](const TamorHeader& header, SequenceNumber seq) {
            mayEnd =
                count(header, seq, previous && seq.seq31() == previous->next().seq31()) || mayEnd;
            previous = seq;
        };
        bool counted = false;
        for (size_t i = 0; i < n; ++i) {
            if (!counted && before(fullSeq, run[i].fullSeq)) {
                countInOrder(h, fullSeq);
                counted = true;
            }
            countInOrder(run[i].header, run[i].fullSeq);
        }
        if (!counted) {
            countInOrder(h, fullSeq);
        }
        return mayEnd;
    }
    return count(h, fullSeq, before && fullSeq == before->next());
}

bool FrameEndHint::count(const TamorHeader& h, SequenceNumber fullSeq, bool inOrder) noexcept {
    const int32_t media = h.fbs - h.pp;
    const int64_t position = h.positionInBlock();
    if (h.fbs <= 0 || h.pp < 0 || media <= 0 || h.tms <= 0 || fullSeq != h.fullSeqNum ||
        position < 0 || position >= h.fbs) {
        inFrame_ = false;
        return true;
    }
    const bool newFrame = !inFrame_ || stampOf(h) != frameStamp_;
    if (newFrame) {
        inFrame_ = true;
        frameStamp_ = stampOf(h);
        frameBase_ = h.seqNumBase;
        frameFbs_ = h.fbs;
        frameKnown_ = inOrder && position == 0;
    }
    if (newFrame || h.seqNumBase != blockBase_) {
        // A gap in front of a block's first packet took packets of the blocks before it.
        blockBase_ = h.seqNumBase;
        blockLoss_ = position != 0;
        blockArrived_ = 1;
        blockSeen_.reset();
    } else {
        blockLoss_ = blockLoss_ || !inOrder;
        ++blockArrived_;
    }
    const bool seenEnough = markSeen(position) && blockSeen_.count() == static_cast<size_t>(media);
    // A gap in front of a new frame may have taken the end of the frame before, which the
    // checker then closes on this packet. A gap inside a frame leaves its end to come.
    if (newFrame && !inOrder) {
        return true;
    }
    // A block closes once as many of its packets came as it has media slices; one that lost
    // more than its parity brings back closes at its last parity packet, or, when that is lost
    // too, at the next packet, which the gap then marks if it opens a new frame.
    // Counted with the packets behind the newest one, the block may close at this one too.
    const bool closes = blockArrived_ == media || seenEnough ||
                        (blockLoss_ && blockArrived_ < media && position == h.fbs - 1);
    if (!closes) {
        return false;
    }
    // Past a block of another size than the first, the last block cannot be found by counting.
    frameKnown_ = frameKnown_ && h.fbs == frameFbs_;
    if (!frameKnown_) {
        return true;
    }
    return h.seqNumBase >= lastBlockBase(h) || h.seqNumBase < frameBase_;
}

bool FrameEndHint::markSeen(int64_t position) noexcept {
    if (position < 0 || position >= static_cast<int64_t>(blockSeen_.size()) ||
        blockSeen_.test(static_cast<size_t>(position))) {
        return false;
    }
    blockSeen_.set(static_cast<size_t>(position));
    return true;
}

SequenceNumber FrameEndHint::lastBlockBase(const TamorHeader& h) const noexcept {
    return frameBase_ + int64_t{(h.tms - 1) / (frameFbs_ - h.pp)} * frameFbs_;
}

int64_t FrameEndHint::packetsToFrameEnd(const TamorHeader& h,
                                        SequenceNumber fullSeq) const noexcept {
    // Only for the packet mayEndFrame placed last, in the block and frame it recorded.
    const int32_t fullMedia = frameFbs_ - h.pp;
    if (!frameKnown_ || !inFrame_ || sequence_.newest() != fullSeq || stampOf(h) != frameStamp_ ||
        h.seqNumBase != blockBase_ || fullMedia <= 0 || h.tms <= 0 || fullSeq < frameBase_) {
        return 0;
    }
    const SequenceNumber last = lastBlockBase(h);
    const bool inLastBlock = blockBase_ == last;
    if (!inLastBlock && h.fbs != frameFbs_) {
        return 0;  // blocks of another size: the last one cannot be found by counting
    }
    if (inLastBlock) {
        // Up to the packet with which as many came as the block has media slices, or its last
        // parity packet when the block cannot get that far.
        const int64_t left = std::max<int64_t>(0, fullSeq.distanceTo(last + (h.fbs - 1)));
        const auto came = static_cast<int32_t>(blockSeen_.count());
        return std::min<int64_t>(left, std::max(0, h.fbs - h.pp - came));
    }
    return std::max<int64_t>(0, fullSeq.distanceTo(last + (h.tms - 1) % fullMedia));
}

}  // namespace tamor
