#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "rxlib/data/sequence_number.h"
#include "rxlib/data/stream_kind.h"

namespace tamor {

class Buffer;

// The parsed 64-byte stream packet header. Parsed records are immutable and shared by reference
// (TamorHeaderRef) between a packet and the stages that keep the last header they saw. The record
// DEFAULT stands for a header not yet known and is recognised by identity (isDefault), never by
// value.
struct TamorHeader {
    static constexpr int32_t SIZE = 64;
    static constexpr std::array<uint8_t, 5> MAGIC{'T', 'A', 'M', 'O', 'R'};
    static constexpr int64_t SEQ_ROLLOVER = SequenceNumber::ROLLOVER;
    static constexpr int32_t PTYPE_PARITY = 0xF0;
    static constexpr int32_t AUDIO_BIT = 0x80;
    static constexpr int32_t META_BIT = 0x40;
    static constexpr int32_t KIND_MASK = 0xF0;

    static const TamorHeader DEFAULT;

    int64_t pts = 0;
    int64_t dts = 0;
    SequenceNumber fullSeqNum;  // rc * 2^31 + seq; -1 until parsed
    SequenceNumber seqNumBase;  // full sequence number of the block's first packet; -1 until parsed
    int32_t ver = 0;
    int32_t ptype = 0;
    int32_t rc = 0;
    int32_t seq = -1;
    int32_t seqb = -1;
    int32_t fbs = 0;
    int32_t pp = 0;
    int32_t tms = 0;
    int32_t spare = 0;
    int32_t padding = 0;
    int32_t cryptAlgo = 0;
    int32_t keyLength = 0;
    int32_t auth = 0;

    bool isDefault() const noexcept { return this == &DEFAULT; }
    bool isParity() const noexcept { return ptype == PTYPE_PARITY; }
    // Position of the packet inside its FEC block.
    int64_t positionInBlock() const noexcept { return seqNumBase.distanceTo(fullSeqNum); }

    // Stream kind of a packet type byte: video when no bit of KIND_MASK is set or for parity,
    // then audio, then metadata; None otherwise.
    static constexpr StreamKind kindOf(int32_t ptype) noexcept {
        if ((ptype & KIND_MASK) == 0 || ptype == PTYPE_PARITY) {
            return StreamKind::Video;
        }
        if ((ptype & AUDIO_BIT) != 0) {
            return StreamKind::Audio;
        }
        if ((ptype & META_BIT) != 0) {
            return StreamKind::Metadata;
        }
        return StreamKind::None;
    }

    // Parses the header at the start of the packet's window. Returns null when the window is
    // shorter than 64 bytes, does not lie inside the packet's storage, or lacks the magic.
    static std::shared_ptr<const TamorHeader> parse(const Buffer& packet);
    // The same into out, without a shared record; false (out untouched) where parse gives null.
    static bool read(const Buffer& packet, TamorHeader& out);

  private:
    static bool hasHeader(const Buffer& packet);
    void readFields(const Buffer& packet);
};

using TamorHeaderRef = std::shared_ptr<const TamorHeader>;

inline constexpr TamorHeader TamorHeader::DEFAULT{};

// A shared reference to DEFAULT (no ownership: DEFAULT lives for the whole process).
inline TamorHeaderRef defaultHeaderRef() noexcept {
    return TamorHeaderRef(TamorHeaderRef{}, &TamorHeader::DEFAULT);
}

}  // namespace tamor
