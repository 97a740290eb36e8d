#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "rxlib/data/sequence_tracker.h"
#include "rxlib/data/tamor_header.h"
#include "rxlib/fec/check_stream.h"

namespace tamor {

// Guesses, packet by packet in hand-on order, whether a packet of an FEC stream may be the one
// that completes its frame, so that the stages behind the analyser wake about once per frame
// rather than once per read. The checker hands a block on as soon as as many of its packets have
// come as it has media slices: at its last media slice when none is missing, else at the packet
// whose parity lets the lost ones be rebuilt; a block that never gets that far goes at its last
// parity packet. When packets come in order, the hint counts them per block the same way (a gap
// in front of a block's first packet took packets of the block before, not of this one); and
// only the frame's last block can complete the frame. That block is found from where the frame
// began: a frame whose first packet came in order and opened a block, and whose blocks all have
// the first one's size (the last one may be shorter). Anything else (the stream's first frame, a
// packet after a gap that opens a new frame, a packet out of order, a frame whose start was
// lost, a block of another size, a packet without FEC, a piece under an earlier header) may
// complete a frame. A packet at or behind the newest one (a duplicate, a late parity, a packet
// of a frame that passed) is dropped by the checker, so it changes nothing in the count of the
// frame in progress; but when the newest one was refused, the checker takes those behind it, so
// a block also closes once as many of its positions came as it has media slices. The guess only
// decides when a stage wakes: a wrong one delays, and the hand-off bounds the delay (FrameWakeGate,
// Worker::kQuietBound), so an unverified header may be used.
class FrameEndHint {
  public:
    // The packet with this header and full sequence number is the next one handed on.
    bool mayEndFrame(const TamorHeader& header, SequenceNumber fullSeq, uint64_t print) noexcept;
    // For the packet just given to mayEndFrame (when it returned false): how many packets after
    // it come up to the one that completes its frame, when the frame's layout is known; else 0.
    int64_t packetsToFrameEnd(const TamorHeader& header, SequenceNumber fullSeq) const noexcept;
    void reset() noexcept { *this = FrameEndHint(); }

  private:
    // What a header says of its packet's frame: pts and dts, as the tracker stamps them.
    static uint32_t stampOf(const TamorHeader& h) noexcept {
        return SequenceTracker::blockOf(h).frame;
    }
    // Counts the packet in the frame and block in progress; inOrder when it follows the one
    // taken before it.
    bool count(const TamorHeader& h, SequenceNumber fullSeq, bool inOrder) noexcept;
    // Full sequence number of the frame's last block, counted from the frame's first block.
    SequenceNumber lastBlockBase(const TamorHeader& h) const noexcept;
    // Records that the packet at this position of the current block came; false when one had.
    bool markSeen(int64_t position) noexcept;

    SequenceTracker sequence_;  // the newest packet taken; none before the stream's first
    bool inFrame_ = false;
    // Of the frame in progress, while inFrame_:
    bool frameKnown_ = false;   // the frame's start was seen, so its last block can be found
    uint32_t frameStamp_ = 0;   // its packets' pts and dts (stampOf)
    SequenceNumber frameBase_;  // full sequence number of the frame's first block
    int32_t frameFbs_ = 0;      // that block's size
    SequenceNumber blockBase_;  // full sequence number of the current block's first packet
    bool blockLoss_ = false;    // a packet of the current block is missing
    int32_t blockArrived_ = 0;  // packets of the current block that came
    // Positions of the current block that came, those behind the newest packet included.
    std::bitset<CheckStream::MAX_BLOCK_POSITIONS + 1> blockSeen_;
    // Packets set aside while their run may begin a new sequence, by run, in hand-on order:
    // counted in number order once it is confirmed, as the checker takes them.
    struct SetAside {
        TamorHeader header;
        SequenceNumber fullSeq;
    };
    std::array<std::array<SetAside, SequenceTracker::NEAR_PROBATION>, SequenceTracker::RUNS>
        setAside_{};
    std::array<size_t, SequenceTracker::RUNS> setAsideCount_{};
};

}  // namespace tamor
