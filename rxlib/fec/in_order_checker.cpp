#include "rxlib/fec/in_order_checker.h"

#include <algorithm>
#include <utility>

#include "rxlib/data/sequence_number.h"

namespace tamor {

InOrderChecker::InOrderChecker(StreamKind kind, const Buffer& ring, CheckOutput& out)
    : out_(out), fec_(ring, stream_, out) {
    stream_.kind = kind;
    setAside_.reserve(SET_ASIDE_PACKETS + 1);
}

void InOrderChecker::request(const PacketDataInfo& packet) {
    admit(packet);
}

void InOrderChecker::decryptFailed(const PacketDataInfo& packet) {
    PacketDataInfo placeholder = packet;
    placeholder.dropPayload();
    admit(placeholder);
}

void InOrderChecker::reset() {
    for (auto& slot : parked_) {
        slot.reset();
    }
    parkedCount_ = 0;
    lastIndex_ = -1;
    firstPacket_ = true;
    const StreamKind kind = stream_.kind;
    stream_ = CheckStream{};
    stream_.kind = kind;
    fec_.reset();
    frameHeader_.reset();
    frameReceiveTime_ = 0;
    frameSlices_ = 0;
    noFecEnd_.reset();
    sequence_.reset();
    setAside_.clear();
    pieceRun_ = -1;
    pieceHeader_.reset();
    droppedSlices_ = 0;
}

void InOrderChecker::admit(const PacketDataInfo& packet) {
    const int64_t n = packet.packetIndex;
    if (n <= lastIndex_) {
        out_.dropped(DropReason::StaleIndex, packet);
        return;
    }
    if (n == lastIndex_ + 1) {
        take(packet, false);
        drainParked();
        return;
    }
    for (const auto& slot : parked_) {
        if (slot && slot->packetIndex == n) {
            out_.dropped(DropReason::DuplicateIndex, packet);
            return;
        }
    }
    if (parkedCount_ == PARKING_SLOTS) {
        int64_t smallest = n;
        for (const auto& slot : parked_) {
            smallest = std::min(smallest, slot->packetIndex);
        }
        skipTo(smallest);
        if (smallest == n) {
            take(packet, false);
            drainParked();
            return;
        }
        drainParked();
        if (n == lastIndex_ + 1) {
            take(packet, false);
            drainParked();
            return;
        }
    }
    out_.trace48(Trace::CD_DEFER_PACKET, (int64_t{parkedCount_} << 40) + n);
    for (auto& slot : parked_) {
        if (!slot) {
            slot = packet;
            ++parkedCount_;
            return;
        }
    }
}

void InOrderChecker::skipTo(int64_t index) {
    out_.indicesSkipped(lastIndex_ + 1, index - 1);
    skippedIndices_ += index - (lastIndex_ + 1);
    lastIndex_ = index - 1;
}

void InOrderChecker::drainParked() {
    bool found = true;
    while (found && parkedCount_ > 0) {
        found = false;
        for (auto& slot : parked_) {
            if (slot && slot->packetIndex == lastIndex_ + 1) {
                const PacketDataInfo packet = std::move(*slot);
                slot.reset();
                --parkedCount_;
                take(packet, true);
                found = true;
                break;
            }
        }
    }
}

void InOrderChecker::take(const PacketDataInfo& packet, bool fromParking) {
    lastIndex_ = packet.packetIndex;
    droppedSlices_ += packet.droppedSlicesBefore;
    if (packet.size == 0) {
        // A failed decryption only consumes its index.
        if (fromParking) {
            out_.trace48(Trace::CD_DECRYPT_FAILED, packet.packetIndex);
        }
        return;
    }
    out_.trace48(Trace::CD_DO_CHECK_START, packet.packetIndex);
    if (firstPacket_ && !takeStreamConstants(packet)) {
        return;
    }
    if (packet.header->fbs > 0) {
        if (const std::optional<DropReason> reason = fec_.refusal(packet)) {
            out_.dropped(*reason, packet);
            return;
        }
    }
    follow(packet);
}

void InOrderChecker::follow(const PacketDataInfo& packet) {
    const TamorHeader& h = *packet.header;
    if (packet.seqNum != h.fullSeqNum) {
        // A piece (no FEC) goes with the packet whose header it carries.
        if (pieceRun_ >= 0 && packet.header == pieceHeader_) {
            setAside(packet, pieceRun_, pieceKept_);
        } else if (pieceRun_ == LATE_PIECES && packet.header == pieceHeader_) {
            out_.dropped(DropReason::LateSequence, packet);
        } else {
            takeNoFec(packet);
        }
        return;
    }
    // Without FEC the pieces after a packet carry the numbers up to its frame's next packet.
    const int32_t span = h.fbs > 0 ? 1 : std::max(1, h.tms);
    const SequenceTracker::Step step =
        sequence_.take(packet.seqNum, span, packet.print, SequenceTracker::blockOf(h));
    pieceRun_ = -1;
    if (step.givenUp != 0) {
        giveUpRuns(step.givenUp);
    }
    switch (step.verdict) {
        case SequenceTracker::Verdict::Next:
            takeInSequence(packet, false);
            return;
        case SequenceTracker::Verdict::Stale:
            // The open frame's header again leaves its pieces to the frame, which knows them.
            if (packet.header != frameHeader_) {
                pieceRun_ = LATE_PIECES;
                pieceHeader_ = packet.header;
            }
            out_.dropped(DropReason::LateSequence, packet);
            return;
        case SequenceTracker::Verdict::Held:
        case SequenceTracker::Verdict::Kept:
            pieceRun_ = step.run;
            pieceKept_ = step.verdict == SequenceTracker::Verdict::Kept;
            pieceHeader_ = packet.header;
            setAside(packet, pieceRun_, pieceKept_);
            return;
        case SequenceTracker::Verdict::Restart:
        case SequenceTracker::Verdict::GoesOn:
            // Only the first of a new sequence starts one; a run that goes on shows its gap.
            takeRun(packet, step.run, step.verdict == SequenceTracker::Verdict::Restart);
            return;
    }
}

void InOrderChecker::setAside(const PacketDataInfo& packet, int32_t run, bool kept) {
    // A kept packet is dropped as late now, and taken after all if its run is confirmed.
    if (kept) {
        out_.dropped(DropReason::LateSequence, packet);
    }
    if (setAside_.size() < SET_ASIDE_PACKETS) {
        setAside_.push_back({packet, run, kept, arrivals_++});
    } else if (!kept) {
        out_.dropped(DropReason::LateSequence, packet);
    }
}

void InOrderChecker::giveUpRuns(uint32_t runs) {
    // Late packets, a stray, or a restart that the old sequence outlived.
    std::erase_if(setAside_, [&](const SetAside& a) {
        if (((runs >> a.run) & 1U) == 0) {
            return false;
        }
        if (!a.kept) {
            out_.dropped(DropReason::LateSequence, a.packet);
        }
        return true;
    });
}

void InOrderChecker::takeRun(const PacketDataInfo& packet, int32_t run, bool newSequence) {
    // The run's packets, and this one; a later restart's stay aside.
    setAside_.push_back({packet, run, false, arrivals_++});
    const auto own = std::stable_partition(setAside_.begin(), setAside_.end(),
                                           [run](const SetAside& a) { return a.run != run; });
    // On the wire's circle, as the tracker placed them: a run may join numbers of two
    // rollover counts that follow on the wire.
    std::sort(own, setAside_.end(), [](const SetAside& a, const SetAside& b) {
        const int32_t d =
            SequenceNumber::distance31(a.packet.seqNum.seq31(), b.packet.seqNum.seq31());
        return d != 0 ? d > 0 : a.arrival < b.arrival;
    });
    bool first = newSequence;
    for (auto it = own; it != setAside_.end(); ++it) {
        if (it->kept) {
            out_.takenAfterAll(DropReason::LateSequence, it->packet);
        }
        takeInSequence(it->packet, std::exchange(first, false));
    }
    setAside_.erase(own, setAside_.end());
}

void InOrderChecker::takeInSequence(const PacketDataInfo& packet, bool newSequence) {
    // FEC is decided per packet: a camera may turn it off and on while it streams. The frame in
    // progress ends at the switch, never joined to the next one.
    if (packet.header->fbs > 0) {
        endFrameWithoutFec();
        fec_.take(packet, newSequence);
    } else {
        fec_.endFrame();
        takeNoFec(packet);
    }
}

void InOrderChecker::endFrameWithoutFec() {
    if (noFecEnd_) {
        fec_.resumeAt(*noFecEnd_);
        noFecEnd_.reset();
    }
    if (frameHeader_) {
        // Its missing pieces will not come: it goes as any frame that lost a piece, dropped
        // once the next frame begins.
        frameHeader_.reset();
        stream_.frameCut = true;
    }
}

bool InOrderChecker::takeStreamConstants(const PacketDataInfo& packet) {
    const TamorHeader& h = *packet.header;
    // Constants from a block header with an impossible parity count would refuse every later
    // packet of the stream; such a packet is refused instead.
    if (h.fbs > 0 && (h.pp < 0 || h.pp >= h.fbs)) {
        out_.dropped(DropReason::BadFecHeader, packet);
        return false;
    }
    firstPacket_ = false;
    stream_.format = traitsOf(stream_.kind).formatOf(h.ptype);
    stream_.ppCount = h.pp;
    stream_.unitSize = h.auth != 0 ? CheckStream::AUTH_UNIT_SIZE : CheckStream::UNIT_SIZE;
    return true;
}

void InOrderChecker::takeNoFec(const PacketDataInfo& packet) {
    const TamorHeaderRef& h = packet.header;
    const bool firstOfFrame = packet.seqNum == h->fullSeqNum;
    if (firstOfFrame) {
        frameHeader_ = h;
        frameReceiveTime_ = packet.receiveTime;
        frameSlices_ = 1;
        noFecEnd_ = h->fullSeqNum + std::max(1, h->tms);
    } else if (!frameHeader_) {
        out_.dropped(DropReason::NoFrameInProgress, packet);
        return;
    } else if (h != frameHeader_) {
        // A piece goes with the very packet before it: its frame's first packet never came (it
        // failed decryption, or was late or repeated), so it is not ours.
        out_.dropped(DropReason::ForeignPiece, packet);
        return;
    } else if (packet.seqNum < h->fullSeqNum + frameSlices_) {
        // A piece of the open frame's header come again (dropped as late): a slice it has.
        out_.dropped(DropReason::LateSequence, packet);
        return;
    } else if (packet.seqNum != h->fullSeqNum + frameSlices_) {
        // A piece of the frame before this one was refused: what follows under its header may be
        // the next frame's, whose header was lost. The frame goes as one that lost a piece.
        frameHeader_.reset();
        out_.dropped(DropReason::PieceAfterGap, packet);
        return;
    } else {
        ++frameSlices_;
    }
    const TamorHeader& frame = *frameHeader_;
    const int32_t total = frame.tms == 0 ? 1 : frame.tms;
    const bool isLast = frameSlices_ == total;
    MediaSliceInfo slice = stream_.makeSlice(packet, frame.pts, frame.dts, frameReceiveTime_,
                                             frame.tms, isLast, false);
    slice.firstOfFrame = firstOfFrame;
    slice.droppedSlicesBefore = std::exchange(droppedSlices_, 0);
    out_.traceNow(Trace::CD_REQUEST_RESTORE_DATA, static_cast<int32_t>(slice.sliceIndex),
                  CheckOutput::sliceFlags(slice, 0));
    out_.restore(slice, 0);
    if (isLast) {
        frameHeader_.reset();
    }
}

}  // namespace tamor
