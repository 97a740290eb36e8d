#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "rxlib/analyser/frame_end_hint.h"
#include "rxlib/analyser/payload_store.h"
#include "rxlib/data/packet_data_info.h"
#include "rxlib/data/sequence_tracker.h"
#include "rxlib/data/stream_kind.h"
#include "rxlib/data/tamor_header.h"

namespace tamor {

// The packet analyser's state machine for one stream kind: recognises the header, waits for the
// first packet that opens an FEC block, strips the header, gives each packet passed on the next
// packet index (0, 1, 2 ... per start, no gaps), counts sequence gaps, copies payloads of packets
// without FEC into the payload store and decides where each packet goes next. Everything it
// finds goes to an Output, synchronously.
//
// Late and repeated packets: gaps are counted against the newest sequence number seen, so a
// packet that arrives late counts no gap and makes the one after it count none either. A late
// or repeated packet is still passed on with its own sequence number (the in-order checker
// drops it); only a repeat of the newest audio packet is dropped here. A camera that restarts
// its numbering is followed as SequenceTracker confirms it, as the checker and the frame-end
// hint follow it: the jump counts no gap, so a restart adds nothing to the loss count.
//
// Authenticated streams (started with an authentication key): nothing a header says is taken
// into the stream's state before the packet's tag has been verified. analyse then only numbers
// the packet, copies a payload without FEC and hands it to the decryptor; the first-packet test,
// sequence tracking, gap counts and repeat decisions run in verified, on the decryptor's verdict.
// A forged datagram thus leaves nothing behind but its authentication failure. The packet's
// header facts (sequence number, pts, gap, the stream's packet spec at its first packet) still go
// to the trace at intake, in the order of an unauthenticated stream, as trace data only: the trace
// analysis ties them to the packet by the order in which the analyser records them.
//
// Not thread-safe: analyse runs on the analyser's worker; verified is called by the decryptor one
// packet at a time, in hand-on order, and alone touches the stream tracking of an authenticated
// stream.
class PacketAnalysis {
  public:
    // Verified: to the checker after the decryptor verified it; its hand-on to the decryptor is
    // the one traced.
    enum class Route { Checker, Decryptor, Verified };

    enum class Drop {
        NoHeader,       // no header while waiting for the first packet
        NotBlockStart,  // the first packet does not open an FEC block
        RepeatedAudio,  // the same sequence number as the newest audio packet
        BadWindow,      // the producer's window does not lie inside its storage
        NoRoom,         // the payload store's budget is used up: the packet counts as lost,
                        // and so does the rest of its unit
    };
    static std::string_view dropName(Drop reason) noexcept;

    class Output {
      public:
        virtual ~Output() = default;
        // The first packet of a start, before anything else is done with it.
        virtual void firstPacket(const TamorHeader& header) = 0;
        // Trace facts of the packet under analysis, in analysis order; nothing acts on them.
        // The stream's packet spec, at the packet that opens the stream.
        virtual void tracePacketSpec(const TamorHeader& header) = 0;
        // Sequence number and header (its own, or the last one for a piece) of the packet.
        virtual void traceHeader(const PacketDataInfo& packet, bool ownHeader) = 0;
        // lost packets are missing before this one.
        virtual void traceGap(int64_t lost) = 0;
        // A repeat of the newest audio packet, seen before verification; it still goes on.
        virtual void traceRepeat() = 0;
        // A packet that passed the first-packet test, as received (header included).
        virtual void received(const PacketDataInfo& packet) = 0;
        // A packet accepted for counting: payload window, header (its own or the last one) and
        // sequence number.
        virtual void accepted(const PacketDataInfo& packet) = 0;
        // lost packets are missing before this one (counted; traced by traceGap).
        virtual void gap(int64_t lost) = 0;
        // A payload without FEC was copied into the store.
        virtual void copied(const PacketDataInfo& from, const PacketDataInfo& copy) = 0;
        virtual void handOn(Route route, const PacketDataInfo& packet) = 0;
        // Dropped at intake; a packet that fails after verification is only refused.
        virtual void dropped(Drop reason, const PacketDataInfo& packet) = 0;
        // A numbered packet that goes no further (failed verification, or dropped after it):
        // the checker consumes its index without delivering anything.
        virtual void refused(const PacketDataInfo& packet) = 0;
    };

    // payloadBudget: bytes of payload copies in flight.
    PacketAnalysis(StreamKind kind, int32_t payloadBudget, Output& out);
    PacketAnalysis(const PacketAnalysis&) = delete;
    PacketAnalysis& operator=(const PacketAnalysis&) = delete;

    // A stream started with an authentication key sends every packet to the decryptor, which
    // refuses those whose header does not ask for authentication.
    void setAuthRequired(bool required) noexcept { authRequired_ = required; }
    bool authRequired() const noexcept { return authRequired_; }

    void analyse(PacketDataInfo packet);
    // The decryptor's result (0 = verified) for a packet of an authenticated stream.
    void verified(int32_t result, PacketDataInfo packet);
    // Forgets the stream (stop); copies still referred to stay valid.
    void reset();

    bool waitingForFirstPacket() const noexcept { return firstPacket_; }
    std::optional<SequenceNumber> lastSeqNum() const noexcept { return lastSeqNum_; }
    const TamorHeaderRef& lastHeader() const noexcept { return lastHeader_; }

  private:
    static bool windowInside(const PacketDataInfo& packet) noexcept;
    void analyseAuthenticated(PacketDataInfo p, TamorHeaderRef header);
    // Gap before e counted against the tracker's newest number, which e may move on; 0 for none.
    static int64_t gapBefore(SequenceTracker& tracker, const PacketDataInfo& p,
                             const TamorHeader& h) noexcept;
    // The payload of a packet without FEC in the store, or false when it was dropped: for want
    // of room, or as a piece of a unit already dropped. A unit cut once can never be delivered,
    // so it goes whole and its slices are counted for the next packet handed on.
    bool copyPayload(PacketDataInfo& p, bool ownHeader);

    const StreamKind kind_;
    Output& out_;
    PayloadStore store_;
    bool authRequired_ = false;

    // Stream tracking: taken from verified packets only on an authenticated stream.
    bool firstPacket_ = true;
    TamorHeaderRef lastHeader_ = defaultHeaderRef();
    // None until the stream's first packet; set by it, before any piece can follow it.
    std::optional<SequenceNumber> lastSeqNum_;  // of the last packet passed on
    SequenceTracker tracker_;                   // gaps are counted against its newest number

    // Intake of an authenticated stream, before verification: whether a packet that may open
    // the stream went on, and the last header seen, which continuation pieces are sent with.
    bool openerSeen_ = false;
    TamorHeaderRef seenHeader_ = defaultHeaderRef();
    std::optional<SequenceNumber> seenSeqNum_;
    SequenceTracker seenTracker_;  // for the trace's gaps and repeats only

    int64_t packetCount_ = 0;
    FrameEndHint frameEnd_;      // of the packets handed on, in order
    bool droppingUnit_ = false;  // the unit of the last header goes without its pieces
    int32_t droppedSlices_ = 0;  // of units dropped since the last packet handed on
};

}  // namespace tamor
