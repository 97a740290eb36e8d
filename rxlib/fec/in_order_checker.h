#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rxlib/data/buffer.h"
#include "rxlib/data/packet_data_info.h"
#include "rxlib/data/sequence_tracker.h"
#include "rxlib/data/tamor_header.h"
#include "rxlib/fec/check_output.h"
#include "rxlib/fec/check_stream.h"
#include "rxlib/fec/fec_block_assembly.h"

namespace tamor {

// The in-order checker's state machine: takes packets strictly in the analyser's packet-index
// order (early ones wait in 32 parking slots), takes the stream constants from the first packet,
// and turns packets into media slices: one slice per packet without FEC, FEC blocks through
// FecBlockAssembly. FEC is decided per packet: where a camera turns it off or on, the frame in
// progress ends. Everything it hands on goes to a CheckOutput, synchronously.
//
// When all parking slots are full and the next index still has not come, the indices up to the
// smallest parked one are declared lost and the order moves on.
//
// Packets in index order are then taken in sequence order (SequenceTracker): a late or repeated
// sequence number is dropped; a camera that restarts its numbering is followed once a short run
// of its numbers confirms it, the run's packets set aside until then and taken after all, in
// number order; those of a run just behind the newest are dropped as late meanwhile, and taken
// after all too. Without FEC only packets with a header of their own are tracked; a piece goes
// with its header.
//
// Not thread-safe: driven by the checker's worker only.
class InOrderChecker {
  public:
    static constexpr int32_t PARKING_SLOTS = 32;
    // Packets of the runs that may begin a new sequence, set aside until one is confirmed:
    // held (not yet counted) or kept (dropped as late, taken after all if it is), and without
    // FEC the pieces of their frames too, as far as there is room.
    static constexpr size_t SET_ASIDE_PACKETS = 320;

    // The ring is shared with the analyser.
    InOrderChecker(StreamKind kind, const Buffer& ring, CheckOutput& out);
    InOrderChecker(const InOrderChecker&) = delete;
    InOrderChecker& operator=(const InOrderChecker&) = delete;

    // An analysed packet.
    void request(const PacketDataInfo& packet);
    // A packet whose decryption or authentication failed: it only consumes its index.
    void decryptFailed(const PacketDataInfo& packet);
    // Forgets the stream (stop): order, parking, stream constants, frame state.
    void reset();

    const CheckStream& stream() const noexcept { return stream_; }
    int64_t lastIndex() const noexcept { return lastIndex_; }
    int32_t parkedCount() const noexcept { return parkedCount_; }
    // Indices declared lost because the parking slots overflowed.
    int64_t skippedIndices() const noexcept { return skippedIndices_; }
    const FecBlockAssembly& fecAssembly() const noexcept { return fec_; }

  private:
    void admit(const PacketDataInfo& packet);
    void take(const PacketDataInfo& packet, bool fromParking);
    void drainParked();
    void skipTo(int64_t index);
    bool takeStreamConstants(const PacketDataInfo& packet);
    void follow(const PacketDataInfo& packet);
    void setAside(const PacketDataInfo& packet, int32_t run, bool kept);
    void giveUpRuns(uint32_t runs);
    // The packets of the confirmed run and this one, in number order.
    void takeRun(const PacketDataInfo& packet, int32_t run, bool newSequence);
    void takeInSequence(const PacketDataInfo& packet, bool newSequence);
    void takeNoFec(const PacketDataInfo& packet);
    // The camera turned FEC on again: a frame without FEC still open ends here.
    void endFrameWithoutFec();

    CheckOutput& out_;
    CheckStream stream_;
    FecBlockAssembly fec_;
    std::array<std::optional<PacketDataInfo>, PARKING_SLOTS> parked_;
    int32_t parkedCount_ = 0;
    int64_t lastIndex_ = -1;
    int64_t skippedIndices_ = 0;
    bool firstPacket_ = true;

    // No-FEC frame in progress: its first slice's header, receive time and slices so far.
    TamorHeaderRef frameHeader_;
    int64_t frameReceiveTime_ = 0;
    int32_t frameSlices_ = 0;
    // The number after the last frame without FEC, while FEC is off.
    std::optional<SequenceNumber> noFecEnd_;
    SequenceTracker sequence_;  // of the packets taken, pieces included
    struct SetAside {
        PacketDataInfo packet;
        int32_t run = 0;
        bool kept = false;    // dropped as late already
        int64_t arrival = 0;  // for the order of pieces
    };
    std::vector<SetAside> setAside_;  // capacity reserved at construction
    int64_t arrivals_ = 0;
    // The run the last packet with a header was set aside in, for the pieces under it, or -1;
    // LATE_PIECES when it was dropped as late or repeated, and its pieces with it.
    static constexpr int32_t LATE_PIECES = -2;
    int32_t pieceRun_ = -1;
    bool pieceKept_ = false;
    TamorHeaderRef pieceHeader_;  // that packet's header, which its pieces share
    // Slices of units dropped at intake, for the next slice handed to the restorer.
    int32_t droppedSlices_ = 0;
};

}  // namespace tamor
