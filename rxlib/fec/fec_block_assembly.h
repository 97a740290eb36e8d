#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rxlib/data/buffer.h"
#include "rxlib/data/packet_data_info.h"
#include "rxlib/data/sequence_number.h"
#include "rxlib/data/tamor_header.h"
#include "rxlib/fec/check_output.h"
#include "rxlib/fec/check_stream.h"
#include "rxlib/fec/fec_block.h"

namespace tamor {

// The FEC path of the in-order checker. Packets taken in index order are laid out block by block
// in the analyser's ring (position i of a block at i units from its start), lost positions are
// padded with zeros and marked in the slot map, and each block is handed on once it is settled:
// a loss-free block to the restorer at its last media slice, a lossy block to the recoverer as
// soon as as many of its packets came as it has media slices (its parity not yet come is padded
// as lost) or else once every position is accounted for, a block whose parity never came to the
// restorer with its losses counted. Whole lost blocks become filler slices so that every frame
// still ends, either complete or with a loss count.
//
//   fbs 10, pp 2:  | MS0 MS1 MS2 MS3 MS4 MS5 MS6 MS7 | PP0 PP1 |
//                    <------ media, msExpected 8 ---->  <-pp->
//
// Not thread-safe: driven by the checker's worker only.
class FecBlockAssembly {
  public:
    // The ring must stay alive as long as the assembly; it is shared, not copied. A second array
    // of its size is mapped beside it. Throws std::bad_alloc.
    FecBlockAssembly(const Buffer& ring, CheckStream& stream, CheckOutput& out);
    FecBlockAssembly(const FecBlockAssembly&) = delete;
    FecBlockAssembly& operator=(const FecBlockAssembly&) = delete;

    // Why a packet whose header names a block (fbs > 0) cannot be taken whatever came before
    // it, or none.
    std::optional<DropReason> refusal(const PacketDataInfo& packet) const;
    // A packet taken in sequence order that refusal let through; newSequence when it is the
    // first of a sequence that a restart of the camera's numbering began.
    void take(const PacketDataInfo& packet, bool newSequence);
    // The camera turned FEC off: the block and the frame in progress end here, with what never
    // came counted lost.
    void endFrame();
    // FEC comes on again after frames without it, which ended before next: a gap from there to
    // the next block is a loss.
    void resumeAt(SequenceNumber next);
    // Forgets the stream (stop); the next block is placed after the last one used.
    void reset();

    const FecBlock& currentBlock() const noexcept { return block_; }
    // Media slices of the frame in progress accounted so far.
    int64_t sliceCount() const noexcept { return sliceCount_; }

  private:
    bool validHeader(const TamorHeader& h) const noexcept;
    bool payloadFits(const PacketDataInfo& packet) const noexcept;
    void startBlock(const PacketDataInfo& packet, int32_t pos, bool newSequence);
    void open(const PacketDataInfo& packet, int32_t pos);
    void pad(int32_t st, int32_t ed);
    void place(const PacketDataInfo& packet, int32_t pos);
    void closeIfSettled();
    void closeAtBlockChange();
    void closeComplete();
    void closeForRecovery(Trace::Event event);
    // The slice of the block's media: without the parity when a loss is to be recovered and
    // without the frame's padding, or the whole window as it stands.
    MediaSliceInfo blockSlice(bool wholeWindow = false);
    void fillLostBlocks(int64_t lostPackets, int32_t nextBlockMedia);
    void finishCutFrame();
    void emitFiller(int64_t lost, bool isLast);
    Buffer view(int32_t index, int32_t size) const;
    void moveToFreeArray();

    // What a block handed to recovery carries besides its bytes: the recoverer's own copy of the
    // slot map and the block's slice. The block record points into it (aliasing pointers), so a
    // record is refilled only once no block record of an earlier block refers to it, that is
    // once its recovery has run and let go of the block.
    struct RecoveryRecord {
        std::vector<int32_t> slotMap;
        MediaSliceInfo slice;
    };
    std::shared_ptr<RecoveryRecord> freeRecord();
    void releaseIdleRecords();

    // The arrays blocks are assembled in. Every view handed on holds its array through an
    // aliasing pointer, so an array held by nothing but this list is described by no record and
    // may be written again; a wrap moves to such an array (or a new one) instead of overwriting
    // bytes that a queued slice or block still describes.
    struct RingArray {
        Buffer::Storage storage;
    };
    std::vector<std::shared_ptr<RingArray>> arrays_;
    size_t current_ = 0;
    std::vector<std::shared_ptr<RecoveryRecord>> records_;
    Buffer ring_;
    CheckStream& stream_;
    CheckOutput& out_;
    FecBlock block_;
    bool open_ = false;                       // block_ belongs to the current start
    std::optional<SequenceNumber> resumeAt_;  // where the frames without FEC left off
    int64_t sliceCount_ = 0;
};

}  // namespace tamor
