#include "rxlib/analyser/frame_end_hint.h"

#include <algorithm>

#include "rxlib/fec/fec_block_assembly.h"

namespace tamor {

bool FrameEndHint::mayEndFrame(const TamorHeader& h, SequenceNumber fullSeq) noexcept {
    // A packet at or behind the newest one (a duplicate, a late parity, any packet of a frame
    // that passed) is dropped by the checker: it leaves the count of the frame in progress as it
    // stands. It still wakes the stage. Further back than the checker's late window, the sender
    // started a new sequence.
    if (lastSeq_ && fullSeq <= *lastSeq_ &&
        fullSeq.distanceTo(*lastSeq_) < FecBlockAssembly::LATE_WINDOW) {
        // Unless the newest one was refused (it failed verification, or its payload was bad):
        // then the checker takes this one, and the others of the block behind it. They count
        // among the block's positions that came, so its end is found either way; a refused
        // packet of a position that never comes leaves the end to the hand-off's bound.
        if (inFrame_ && h.pts == framePts_ && h.seqNumBase == blockBase_ &&
            fullSeq == h.fullSeqNum && h.positionInBlock() < h.fbs) {
            markSeen(h.positionInBlock());
        }
        return true;
    }
    const bool inOrder = lastSeq_ && fullSeq == lastSeq_->next();
    lastSeq_ = fullSeq;
    const int32_t media = h.fbs - h.pp;
    const int64_t position = h.positionInBlock();
    if (h.fbs <= 0 || h.pp < 0 || media <= 0 || h.tms <= 0 || fullSeq != h.fullSeqNum ||
        position < 0 || position >= h.fbs) {
        inFrame_ = false;
        return true;
    }
    const bool newFrame = !inFrame_ || h.pts != framePts_;
    if (newFrame) {
        inFrame_ = true;
        framePts_ = h.pts;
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
    if (!frameKnown_ || !inFrame_ || lastSeq_ != fullSeq || h.pts != framePts_ ||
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
