/*
 * Implements the analysis state machine. analyse checks the window, parses the header and fills in
 * a datagram print, then either numbers and routes the packet itself or hands it to
 * analyseAuthenticated. That path keeps only intake state (openerSeen_, seenHeader_, seenSeqNum_,
 * seenTracker_) for the trace. verified later runs the first-packet test, the repeat check and the
 * gap count on the decryptor's verdict, against the stream state (firstPacket_, lastHeader_,
 * lastSeqNum_, tracker_). copyPayload serves both intake paths. reset clears both sets of state
 * but leaves authRequired_ and the payload store as they are.
 */
#include "rxlib/analyser/packet_analysis.h"

#include <algorithm>
#include <utility>

#include "rxlib/data/datagram_print.h"
#include "rxlib/data/sequence_number.h"

namespace tamor {

std::string_view PacketAnalysis::dropName(Drop reason) noexcept {
    switch (reason) {
        case Drop::NoHeader:
            return "no header before the first packet";
        case Drop::NotBlockStart:
            return "first packet does not open a block";
        case Drop::RepeatedAudio:
            return "repeated audio packet";
        case Drop::BadWindow:
            return "window outside its storage";
        case Drop::NoRoom:
            return "no room for the payload";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

PacketAnalysis::PacketAnalysis(StreamKind kind, int32_t payloadBudget, Output& out)
    : kind_(kind), out_(out), store_(payloadBudget) {}

void PacketAnalysis::reset() {
    firstPacket_ = true;
    lastHeader_ = defaultHeaderRef();
    lastSeqNum_.reset();
    tracker_.reset();
    openerSeen_ = false;
    seenHeader_ = defaultHeaderRef();
    seenSeqNum_.reset();
    seenTracker_.reset();
    packetCount_ = 0;
    droppingUnit_ = false;
    droppedSlices_ = 0;
    frameEnd_.reset();
}

bool PacketAnalysis::windowInside(const PacketDataInfo& p) noexcept {
    // The sum is taken in 64 bits so that it cannot wrap; index 10 and size 20 pass only when the
    // capacity is at least 30.
    return p.index >= 0 && p.size >= 0 && int64_t{p.index} + p.size <= p.capacity();
}

int64_t PacketAnalysis::gapBefore(SequenceTracker& tracker, const PacketDataInfo& p,
                                  const TamorHeader& h) noexcept {
    // Next, Restart and GoesOn carry the numbers lost on the way; the others none. A restart
    // just behind the newest that the sequence went on beside lost its first numbers.
    const SequenceTracker::Step step =
        tracker.take(h.fullSeqNum, 1, p.print, SequenceTracker::blockOf(h));
    return step.gap + step.lostBeside;
}

void PacketAnalysis::analyse(PacketDataInfo p) {
    if (!windowInside(p)) {
        out_.dropped(Drop::BadWindow, p);
        return;
    }
    TamorHeaderRef header = TamorHeader::parse(p);
    // The dispatcher may have made it already.
    if (p.print == 0) {
        // An empty packet gets print 1, so that 0 still means that no print was made.
        p.print = p.size > 0 ? datagramPrint(p.addressAt(0), p.size) : 1;
    }
    if (authRequired_) {
        analyseAuthenticated(std::move(p), std::move(header));
        return;
    }
    // Until the stream opens, only a packet with a header whose seq equals seqb is taken. Packets
    // before it are dropped without a received call.
    if (firstPacket_) {
        if (!header) {
            out_.dropped(Drop::NoHeader, p);
            return;
        }
        if (header->seq != header->seqb) {
            out_.dropped(Drop::NotBlockStart, p);
            return;
        }
        out_.firstPacket(*header);
        out_.tracePacketSpec(*header);
        firstPacket_ = false;
    }
    out_.received(p);

    SequenceNumber e;
    const bool ownHeader = header != nullptr;
    int64_t lost = 0;
    if (ownHeader) {
        e = header->fullSeqNum;
        // Only a repeat of the newest number is dropped; an older duplicate goes on with its own
        // number.
        if (kind_ == StreamKind::Audio && tracker_.newest() == e) {
            out_.dropped(Drop::RepeatedAudio, p);
            return;
        }
        lost = gapBefore(tracker_, p, *header);
        lastSeqNum_ = e;
        lastHeader_ = header;
        p.header = std::move(header);
        // The header now lives in p.header; the window is narrowed to the payload.
        p.stripHeader();
    } else {
        // A piece without header takes the last header and the next number. lastSeqNum_ is always
        // set here, because the first packet taken must carry a header.
        p.header = lastHeader_;
        e = lastSeqNum_->next();
        lastSeqNum_ = e;
        lost = tracker_.take(e, 1, p.print).lostBeside;
    }
    p.seqNum = e;
    out_.traceHeader(p, ownHeader);
    if (lost > 0) {
        out_.traceGap(lost);
        out_.gap(lost);
    }

    // Only packets without FEC (fbs 0) are copied into the store; FEC packets keep their window
    // for the checker's ring.
    if (p.header->fbs == 0 && !copyPayload(p, ownHeader)) {
        return;
    }
    // p is now the store's copy, so its sequence number is set again.
    p.seqNum = e;
    out_.accepted(p);

    // Only packets handed on take an index, so indices run 0, 1, 2 without holes; a NoRoom drop
    // takes none.
    p.packetIndex = packetCount_++;
    // Two units dropped with tms 3 and 0 leave 3 + 1 = 4. The next packet handed on carries 4, and
    // the counter returns to 0.
    p.droppedSlicesBefore = std::exchange(droppedSlices_, 0);
    const TamorHeader& h = *p.header;
    p.mayEndFrame = frameEnd_.mayEndFrame(h, e, p.print);
    const bool protectedPacket = h.cryptAlgo > 0 || h.auth > 0 || authRequired_;
    out_.handOn(protectedPacket ? Route::Decryptor : Route::Checker, p);
}

bool PacketAnalysis::copyPayload(PacketDataInfo& p, bool ownHeader) {
    // A header opens a new unit, so the drop of an earlier unit ends here; pieces without header
    // share their unit's fate.
    if (ownHeader) {
        droppingUnit_ = false;
    }
    std::optional<PacketDataInfo> copy;
    if (!droppingUnit_) {
        copy = store_.copy(p);
    }
    if (!copy) {
        // The slices are counted once per unit, at least 1 even when tms is 0; later pieces of the
        // same unit are dropped without adding more.
        if (!droppingUnit_) {
            droppingUnit_ = true;
            droppedSlices_ += std::max<int32_t>(1, p.header->tms);
        }
        out_.dropped(Drop::NoRoom, p);
        return false;
    }
    out_.copied(p, *copy);
    p = std::move(*copy);
    return true;
}

void PacketAnalysis::analyseAuthenticated(PacketDataInfo p, TamorHeaderRef header) {
    // Before any packet that may open the stream went on, the rest cannot be taken anyway.
    if (!openerSeen_) {
        if (!header) {
            out_.dropped(Drop::NoHeader, p);
            return;
        }
        if (header->seq != header->seqb) {
            out_.dropped(Drop::NotBlockStart, p);
            return;
        }
        openerSeen_ = true;
        out_.tracePacketSpec(*header);
    }
    out_.received(p);

    SequenceNumber e;
    const bool ownHeader = header != nullptr;
    int64_t lost = 0;
    if (ownHeader) {
        e = header->fullSeqNum;
        // Here a repeat is only traced; the packet still goes on, and verified decides on it.
        if (kind_ == StreamKind::Audio && seenTracker_.newest() == e) {
            out_.traceRepeat();
        }
        lost = gapBefore(seenTracker_, p, *header);
        seenSeqNum_ = e;
        seenHeader_ = header;
        p.header = std::move(header);
        p.stripHeader();
    } else {
        p.header = seenHeader_;
        e = seenSeqNum_->next();
        seenSeqNum_ = e;
        lost = seenTracker_.take(e, 1, p.print).lostBeside;
    }
    p.seqNum = e;
    out_.traceHeader(p, ownHeader);
    if (lost > 0) {
        // Traced only: the loss count is raised in verified, from the verified state.
        out_.traceGap(lost);
    }
    if (p.header->fbs == 0 && !copyPayload(p, ownHeader)) {
        return;
    }
    p.seqNum = e;
    p.packetIndex = packetCount_++;
    p.droppedSlicesBefore = std::exchange(droppedSlices_, 0);
    p.mayEndFrame = frameEnd_.mayEndFrame(*p.header, e, p.print);
    out_.handOn(Route::Decryptor, p);
}

void PacketAnalysis::verified(int32_t result, PacketDataInfo p) {
    // Runs behind later packets' intake, so it traces nothing of the packet: intake did.
    if (result != 0) {
        out_.refused(p);
        return;
    }
    const TamorHeaderRef header = p.header;
    // A piece was numbered at intake as the last number plus one while it kept the last header, so
    // its number differs from the header's own.
    const bool ownHeader = p.seqNum == header->fullSeqNum;
    if (firstPacket_) {
        // A packet refused here has already been numbered, so the checker consumes its index.
        if (!ownHeader || header->seq != header->seqb) {
            out_.refused(p);
            return;
        }
        out_.firstPacket(*header);
        firstPacket_ = false;
    }
    const SequenceNumber e = p.seqNum;
    if (ownHeader) {
        if (kind_ == StreamKind::Audio && tracker_.newest() == e) {
            out_.refused(p);
            return;
        }
        const int64_t lost = gapBefore(tracker_, p, *header);
        lastSeqNum_ = e;
        lastHeader_ = header;
        if (lost > 0) {
            out_.gap(lost);
        }
    } else {
        // A piece's number was fixed at intake and is taken as it is; lastHeader_ stays on the
        // header that opened its unit.
        lastSeqNum_ = e;
        const int64_t lost = tracker_.take(e, 1, p.print).lostBeside;
        if (lost > 0) {
            out_.gap(lost);
        }
    }
    out_.accepted(p);
    // Goes to the checker; its hand-on to the decryptor at intake is the one traced.
    out_.handOn(Route::Verified, p);
}

}  // namespace tamor
