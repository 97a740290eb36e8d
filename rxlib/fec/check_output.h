#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "rxlib/data/fec_block_info.h"
#include "rxlib/data/media_slice_info.h"
#include "rxlib/data/packet_data_info.h"
#include "rxlib/trace/trace.h"

namespace tamor {

// Why the in-order checker refused a packet. Every refusal is counted and reported.
enum class DropReason : int32_t {
    StaleIndex = 0,     // packet index already taken or declared lost
    DuplicateIndex,     // another packet with this index is already parked
    LateSequence,       // sequence number not after the last one taken (late or duplicate), or
                        // held as the start of a new sequence that did not go on
    BadFecHeader,       // parity count, padding, position or block fields out of range
    HeaderlessInFec,    // a piece without a header of its own while the stream uses FEC
    WrongPayloadSize,   // FEC payload not one unit long: its position counts as lost
    NoFrameInProgress,  // a piece without a header when no frame is open (no FEC)
    ForeignPiece,       // a piece whose header is not the open frame's (no FEC)
    RingTooSmall,       // the ring cannot hold one block of the largest size
    OtherParityCount,   // FEC with another parity count than the stream's first packet set:
                        // counted lost, as the camera changed it while it streamed
    PieceAfterGap,      // a piece after one of its frame that never came (no FEC): the frame
                        // is cut there
};
inline constexpr int32_t kDropReasonCount = 11;

std::string_view dropReasonName(DropReason reason) noexcept;

// One trace record of the checker's events: p32 and p16, or p48 when wide. The time field is
// the clock at recording unless the event packs a value into it.
struct CheckTraceRecord {
    Trace::Event event;
    int32_t p32 = 0;
    int32_t p16 = 0;
    int64_t p48 = 0;
    bool wide = false;
    std::optional<int64_t> time;
};

// Where the in-order checker hands its results. Called synchronously on the checker's thread.
class CheckOutput {
  public:
    virtual ~CheckOutput() = default;

    // A media slice (a packet, a block's media part or a filler) for the restorer, with the
    // number of media slices lost in it.
    virtual void restore(const MediaSliceInfo& slice, int32_t lost) = 0;
    // A block with losses for the recoverer; it owns its slot map copy.
    virtual void recover(const FecBlockInfo& block) = 0;
    // A block or filler was handed on; needsRecovery when it went to the recoverer.
    virtual void blockHandedOn(bool needsRecovery) = 0;
    // Whole blocks were lost between two packets.
    virtual void heavyLoss() = 0;
    // A packet was refused.
    virtual void dropped(DropReason reason, const PacketDataInfo& packet) = 0;
    // A packet reported dropped as late was taken after all: the first of a new sequence that a
    // run of numbers just behind the newest confirmed later.
    virtual void takenAfterAll(DropReason reason, const PacketDataInfo& packet) {}
    // The parking slots overflowed: packet indices first..last will never be taken.
    virtual void indicesSkipped(int64_t first, int64_t last) = 0;
    // The next block starts at the ring's beginning again.
    virtual void ringWrapped() {}

    // Trace records are built only while this is true.
    virtual bool tracing() const { return false; }
    virtual void trace(const CheckTraceRecord& record) {}

    void traceNow(Trace::Event event, int32_t p32, int32_t p16) {
        if (tracing()) {
            trace({event, p32, p16, 0, false, std::nullopt});
        }
    }
    void traceAt(Trace::Event event, int64_t time, int32_t p32, int32_t p16) {
        if (tracing()) {
            trace({event, p32, p16, 0, false, time});
        }
    }
    void trace48(Trace::Event event, int64_t p48, std::optional<int64_t> time = std::nullopt) {
        if (tracing()) {
            trace({event, 0, 0, p48, true, time});
        }
    }
    // p16 of a slice handed on: 256 when it ends its frame (else `count`), 512 on a discontinuity.
    static int32_t sliceFlags(const MediaSliceInfo& slice, int32_t count) {
        return (slice.isLast ? 256 : count) + (slice.discontinuity ? 512 : 0);
    }
};

}  // namespace tamor
