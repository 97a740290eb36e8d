#include "rxlib/fec/fec_block_assembly.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "rxlib/data/sequence_number.h"

namespace tamor {

namespace {

// True when the pool's pointer is the only one left. Copying a pointer is an acquire-release
// update of its count, so when the copy sees only the pool and itself, every other holder has
// finished with the object.
template <typename T>
bool heldByPoolOnly(const std::shared_ptr<T>& pooled) {
    const std::shared_ptr<T> probe = pooled;
    return probe.use_count() == 2;
}

}  // namespace

// The second array is mapped now: a stream's first wrap nearly always finds the first one still
// described by slices on their way to the restorer, and a mapping there would hold up the
// checker on the process's memory-map lock.
FecBlockAssembly::FecBlockAssembly(const Buffer& ring, CheckStream& stream, CheckOutput& out)
    : arrays_{std::make_shared<RingArray>(RingArray{ring.storage()}),
              std::make_shared<RingArray>(RingArray{Buffer::zeroedStorage(ring.capacity())})},
      ring_(ring),
      stream_(stream),
      out_(out) {}

Buffer FecBlockAssembly::view(int32_t index, int32_t size) const {
    const std::shared_ptr<RingArray>& array = arrays_[current_];
    return Buffer(Buffer::Storage(array, array->storage.get()), ring_.capacity(), index, size);
}

void FecBlockAssembly::moveToFreeArray() {
    // An idle record's slice would otherwise keep its array looking busy.
    releaseIdleRecords();
    if (heldByPoolOnly(arrays_[current_])) {
        return;
    }
    size_t next = arrays_.size();
    for (size_t i = 0; i < arrays_.size(); ++i) {
        if (i != current_ && heldByPoolOnly(arrays_[i])) {
            next = i;
            break;
        }
    }
    if (next == arrays_.size()) {
        const int32_t capacity = ring_.capacity();
        arrays_.push_back(std::make_shared<RingArray>(RingArray{Buffer::zeroedStorage(capacity)}));
    }
    current_ = next;
    ring_ = Buffer(arrays_[current_]->storage, ring_.capacity(), 0, 0);
}

std::shared_ptr<FecBlockAssembly::RecoveryRecord> FecBlockAssembly::freeRecord() {
    for (const std::shared_ptr<RecoveryRecord>& record : records_) {
        if (heldByPoolOnly(record)) {
            return record;
        }
    }
    records_.push_back(std::make_shared<RecoveryRecord>());
    return records_.back();
}

void FecBlockAssembly::releaseIdleRecords() {
    for (const std::shared_ptr<RecoveryRecord>& record : records_) {
        if (heldByPoolOnly(record)) {
            record->slice = MediaSliceInfo();
        }
    }
}

void FecBlockAssembly::reset() {
    open_ = false;
    resumeAt_.reset();
    sliceCount_ = 0;
}

void FecBlockAssembly::endFrame() {
    if (!open_) {
        return;
    }
    if (!block_.comp) {
        closeAtBlockChange();
    }
    if (sliceCount_ != 0) {
        finishCutFrame();
    }
    open_ = false;
}

void FecBlockAssembly::resumeAt(SequenceNumber next) {
    resumeAt_ = next;
}

bool FecBlockAssembly::validHeader(const TamorHeader& h) const noexcept {
    // A block always belongs to a frame of at least one media slice, and never holds more media
    // than its frame has slices.
    return h.tms > 0 && h.pp >= 0 && h.pp < h.fbs && h.fbs - h.pp <= h.tms &&
           h.fbs <= CheckStream::MAX_BLOCK_POSITIONS && h.padding >= 0 &&
           h.padding < stream_.unitSize;
}

bool FecBlockAssembly::payloadFits(const PacketDataInfo& packet) const noexcept {
    return packet.size == stream_.unitSize && packet.index >= 0 &&
           int64_t{packet.index} + packet.size <= packet.capacity();
}

std::optional<DropReason> FecBlockAssembly::refusal(const PacketDataInfo& packet) const {
    const TamorHeader& h = *packet.header;
    if (ring_.capacity() < CheckStream::MAX_BLOCK_BYTES) {
        return DropReason::RingTooSmall;
    }
    if (packet.seqNum != h.fullSeqNum) {
        return DropReason::HeaderlessInFec;
    }
    if (!validHeader(h)) {
        return DropReason::BadFecHeader;
    }
    // By its own parity count: one that differs from the stream's is refused once it is taken in
    // sequence, so that it counts as lost once.
    const int32_t pos = SequenceNumber::distance31(h.seqb, h.seq);
    const int32_t media = h.fbs - h.pp;
    if (pos < 0 || pos >= h.fbs || h.isParity() != (pos >= media)) {
        return DropReason::BadFecHeader;
    }
    // A payload of the wrong size is not taken: its position is padded as lost when the next
    // packet shows the gap, so one bad datagram cannot shift the block's later positions.
    if (!payloadFits(packet)) {
        return DropReason::WrongPayloadSize;
    }
    return std::nullopt;
}

void FecBlockAssembly::take(const PacketDataInfo& packet, bool newSequence) {
    const TamorHeader& h = *packet.header;
    if (h.pp != stream_.ppCount) {
        // The blocks' layout is the stream's, from its first packet.
        out_.dropped(DropReason::OtherParityCount, packet);
        return;
    }
    const int32_t pos = SequenceNumber::distance31(h.seqb, h.seq);
    // A packet of another frame never joins the open block, whatever its number says: it
    // starts its own, and the open one closes with its losses.
    const bool sameBlock = !newSequence && open_ &&
                           SequenceNumber::distance31(block_.base.seq31(), h.seqb) == 0 &&
                           h.pts == block_.pts && h.dts == block_.dts;
    if (sameBlock && (h.fbs != block_.fbs || h.tms != block_.tms)) {
        out_.dropped(DropReason::BadFecHeader, packet);
        return;
    }
    if (!sameBlock) {
        startBlock(packet, pos, newSequence);
    } else if (block_.comp) {
        // Parity of a block already handed on (it was complete without it).
        out_.traceNow(Trace::CD_DO_CHECK_END_IGNORE_PP, 0, 0);
        return;
    } else if (pos < block_.accounted()) {
        out_.dropped(DropReason::BadFecHeader, packet);
        return;
    } else {
        pad(block_.accounted(), pos);
    }
    place(packet, pos);
    closeIfSettled();
}

void FecBlockAssembly::startBlock(const PacketDataInfo& packet, int32_t pos, bool newSequence) {
    const TamorHeader& h = *packet.header;
    const int32_t media = h.fbs - stream_.ppCount;
    int64_t lostBetween = 0;
    if (open_) {
        if (!block_.comp) {
            closeAtBlockChange();
        }
        // Between two sequences nothing is known to be lost.
        if (!newSequence) {
            lostBetween = SequenceNumber::distance31((block_.base + block_.fbs).seq31(), h.seqb);
        }
    } else if (resumeAt_ && !newSequence) {
        lostBetween = SequenceNumber::distance31(resumeAt_->seq31(), h.seqb);
    }
    resumeAt_.reset();
    // The new block continues the frame in progress when it begins after the open block, carries
    // the frame's pts and dts, does not hold a whole frame by itself and fits in what the frame
    // still misses. Not across a restart of the numbering: a camera that restarts sends its frame
    // again from the start.
    const bool sameFrame = sliceCount_ != 0 && open_ && !newSequence && lostBetween >= 0 &&
                           h.pts == block_.pts && h.dts == block_.dts && media != h.tms &&
                           media <= block_.tms - sliceCount_;
    if (lostBetween > 0) {
        out_.heavyLoss();
        if (sameFrame) {
            fillLostBlocks(lostBetween, media);
        }
    }
    if (sliceCount_ != 0 && !sameFrame) {
        finishCutFrame();
    }
    open(packet, pos);
    if (lostBetween != 0 || newSequence) {
        stream_.discontinuity = !sameFrame && media != h.tms;
    }
    if (pos > 0) {
        pad(0, pos);
    }
}

void FecBlockAssembly::open(const PacketDataInfo& packet, int32_t pos) {
    const TamorHeader& h = *packet.header;
    const int32_t end = block_.end();
    int32_t start = end;
    if (ring_.capacity() - end < CheckStream::MAX_BLOCK_BYTES) {
        start = 0;
        moveToFreeArray();
        out_.ringWrapped();
        out_.traceNow(Trace::MS_PP_BUFFER_LOOPED, 0, 0);
    }
    block_.index = start;
    block_.size = 0;
    block_.pts = h.pts;
    block_.dts = h.dts;
    block_.slotMap.fill(FecBlock::PRESENT);
    block_.receiveTime = packet.receiveTime;
    block_.base = h.seqNumBase;
    block_.fbs = h.fbs;
    block_.msExpected = h.fbs - stream_.ppCount;
    block_.tms = h.tms;
    block_.padding = h.padding;
    block_.msReceived = 0;
    block_.ppReceived = 0;
    block_.loss = 0;
    block_.comp = false;
    open_ = true;
    out_.trace48(Trace::CD_NEW_FEC_BLOCK, (int64_t{h.tms} << 32) + (sliceCount_ << 16) + h.fbs,
                 (int64_t{pos} << 16) + h.padding);
}

void FecBlockAssembly::pad(int32_t st, int32_t ed) {
    if (st >= ed) {
        return;
    }
    const int32_t mediaPart = std::max(0, std::min(ed, block_.msExpected) - st);
    block_.msReceived += mediaPart;
    block_.ppReceived += (ed - st) - mediaPart;
    block_.loss += ed - st;
    std::fill(block_.slotMap.begin() + st, block_.slotMap.begin() + ed, FecBlock::LOST);
    const int32_t unit = stream_.unitSize;
    std::memset(ring_.addressAt(block_.index + st * unit), 0, static_cast<size_t>(ed - st) * unit);
    block_.size = ed * unit;
    out_.traceAt(Trace::CD_PUT_PADDING, (int64_t{block_.index} << 24) + block_.size, (st << 8) + ed,
                 block_.loss);
}

void FecBlockAssembly::place(const PacketDataInfo& packet, int32_t pos) {
    const int32_t unit = stream_.unitSize;
    if (pos < block_.msExpected) {
        ++block_.msReceived;
    } else {
        ++block_.ppReceived;
    }
    std::memcpy(ring_.addressAt(block_.index + pos * unit), packet.addressAt(0),
                static_cast<size_t>(unit));
    block_.size = (pos + 1) * unit;
    out_.traceAt(Trace::CD_APPEND_DATA_TO_FEC, (int64_t{block_.index} << 24) + block_.size,
                 packet.index, packet.size);
}

void FecBlockAssembly::closeIfSettled() {
    const bool mediaDone = block_.msReceived == block_.msExpected;
    // As many packets came as the block has media slices: its parity rebuilds what was lost, so
    // the rest of it (lost too, or late) is not waited for.
    const bool rebuildable = block_.accounted() - block_.loss >= block_.msExpected;
    if (mediaDone && block_.loss == 0) {
        closeComplete();
    } else if (mediaDone && (block_.ppReceived == stream_.ppCount || rebuildable)) {
        pad(block_.accounted(), block_.fbs);
        closeForRecovery(Trace::CD_REQUEST_FEC_RECOVER);
    } else {
        out_.traceNow(Trace::CD_DO_CHECK_END, block_.msReceived, block_.ppReceived);
    }
}

void FecBlockAssembly::closeAtBlockChange() {
    if (block_.ppReceived > 0) {
        // Parity started: every media position is accounted; the missing parity is padded.
        pad(block_.accounted(), block_.fbs);
        closeForRecovery(Trace::CD_REQUEST_RESTORE_DATA_IN_PADDING);
        return;
    }
    const int32_t lost = block_.loss + (block_.msExpected - block_.msReceived);
    block_.comp = true;
    sliceCount_ += block_.msExpected;
    // No parity was written, so the slice is the block's bytes as they stand.
    const MediaSliceInfo slice = blockSlice(true);
    out_.traceNow(Trace::CD_REQUEST_RESTORE_DATA_CANT_FEC_RECOVER,
                  static_cast<int32_t>(slice.sliceIndex), CheckOutput::sliceFlags(slice, lost));
    out_.blockHandedOn(false);
    out_.restore(slice, lost);
}

void FecBlockAssembly::closeComplete() {
    block_.comp = true;
    sliceCount_ += block_.msExpected;
    const MediaSliceInfo slice = blockSlice();
    out_.traceNow(Trace::CD_REQUEST_RESTORE_DATA, static_cast<int32_t>(slice.sliceIndex),
                  CheckOutput::sliceFlags(slice, 0));
    out_.blockHandedOn(false);
    out_.restore(slice, 0);
}

void FecBlockAssembly::closeForRecovery(Trace::Event event) {
    block_.comp = true;
    sliceCount_ += block_.msExpected;
    const MediaSliceInfo slice = blockSlice();
    FecBlockInfo info(view(block_.index, block_.size));
    // The recoverer's own copy: block_ is refilled for the next block right away.
    const std::shared_ptr<RecoveryRecord> record = freeRecord();
    record->slotMap.assign(block_.slotMap.begin(), block_.slotMap.end());
    record->slice = slice;
    info.slotMap = std::shared_ptr<std::vector<int32_t>>(record, &record->slotMap);
    info.sliceInfo = std::shared_ptr<MediaSliceInfo>(record, &record->slice);
    info.msCount = block_.msExpected;
    info.ppCount = stream_.ppCount;
    out_.traceNow(event, static_cast<int32_t>(slice.sliceIndex),
                  CheckOutput::sliceFlags(slice, block_.loss));
    out_.blockHandedOn(true);
    out_.recover(info);
}

MediaSliceInfo FecBlockAssembly::blockSlice(bool wholeWindow) {
    const bool isLast = sliceCount_ == block_.tms;
    if (isLast) {
        sliceCount_ = 0;
    }
    int32_t size = block_.size;
    if (block_.loss > 0 && !wholeWindow) {
        size -= stream_.parityBytes();
    }
    if (isLast && !wholeWindow) {
        size -= block_.padding;
    }
    return stream_.makeSlice(view(block_.index, size), block_.pts, block_.dts, block_.receiveTime,
                             block_.tms, isLast, true);
}

void FecBlockAssembly::fillLostBlocks(int64_t lostPackets, int32_t nextBlockMedia) {
    // The blocks lost inside a frame are as large as the block before them.
    const int64_t fbs = block_.fbs;
    const int64_t blocks = (lostPackets + fbs - 1) / fbs;
    const int64_t room = int64_t{block_.tms} - sliceCount_ - nextBlockMedia;
    const int64_t w =
        std::clamp<int64_t>(lostPackets - blocks * stream_.ppCount, 0, std::max<int64_t>(room, 0));
    if (w > 0) {
        emitFiller(w, false);
    }
}

void FecBlockAssembly::finishCutFrame() {
    // The frame in progress will get no more slices: end it with what is missing counted lost
    // (at least one, since it did not end where its slice count said it would).
    emitFiller(std::max<int64_t>(1, int64_t{block_.tms} - sliceCount_), true);
}

void FecBlockAssembly::emitFiller(int64_t lost, bool isLast) {
    sliceCount_ = isLast ? 0 : sliceCount_ + lost;
    const MediaSliceInfo slice = stream_.makeSlice(view(block_.end(), 0), block_.pts, block_.dts,
                                                   block_.receiveTime, block_.tms, isLast, true);
    out_.traceNow(Trace::CD_REQUEST_RESTORE_DATA_CANT_FEC_RECOVER,
                  static_cast<int32_t>(slice.sliceIndex),
                  CheckOutput::sliceFlags(slice, static_cast<int32_t>(lost)));
    out_.blockHandedOn(false);
    out_.restore(slice, static_cast<int32_t>(lost));
}

}  // namespace tamor
