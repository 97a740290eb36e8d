#pragma once

#include <cstdint>

#include "rxlib/data/buffer.h"
#include "rxlib/data/packet_data_info.h"
#include "rxlib/data/tamor_header.h"

namespace tamor {

// The USB intake's cutting rules: appends the host's chunks of the camera's byte stream to an
// array, finds the packets by their magic and cuts each one into pieces of at most the piece
// limit, views on the array, each handed to the Output with the kind its packet's type names.
// Pieces after the first (no header of their own) go to the kind of the packet they belong to.
// Every byte of the stream ends up in exactly one piece or one drop, or is still pending.
//
//   array   [ handed on or dropped | pending ................ | room ]
//           0                   readPos                      end     capacity
//
// The end of the pending bytes is held back as long as a magic may still be arriving in it; an
// open packet goes on in whole pieces that cannot reach that far. When the room runs out, the
// pending bytes move to the start of a fresh array from the Output, so a piece handed on keeps
// its bytes whatever follows. An array full of pending bytes without a packet start is dropped
// but for its held-back end.
//
// Not thread-safe; synchronous: every Output call happens inside put. Nothing is allocated per
// piece; arrays come from the Output.
class UsbPacketCutter {
  public:
    // The intake's piece limit.
    static constexpr int32_t PIECE_SIZE = 65'536;
    static constexpr int32_t MAGIC_SIZE = static_cast<int32_t>(TamorHeader::MAGIC.size());
    // Room for a whole piece beside a magic that may still be arriving.
    static constexpr int32_t minCapacity(int32_t pieceLimit) noexcept {
        return pieceLimit + MAGIC_SIZE;
    }

    enum class Drop {
        BeforeMagic,    // bytes before a packet start, skipped when the magic is found
        NoPacketStart,  // the array filled up without a packet start in it
        ShortPacket,    // a packet shorter than a header: no type to read
        NoKind,         // a piece of a packet whose type names no kind
    };

    class Output {
      public:
        virtual ~Output() = default;
        // An array of the cutter's capacity that no piece refers to. May throw std::bad_alloc.
        virtual Buffer freshArray() = 0;
        // A piece for the consumer of kind (never None), in stream order.
        virtual void piece(StreamKind kind, const PacketDataInfo& piece) = 0;
        // bytes of the stream that go to no consumer.
        virtual void dropped(Drop reason, int32_t bytes) = 0;
    };

    // Receive time of a piece, in nanoseconds.
    using Clock = int64_t (*)();

    // pieceLimit: PIECE_SIZE in the intake; any other of at least a header cuts by the same rules
    // (tests and fuzzing use small ones to keep their streams short). array: the first array, of
    // at least minCapacity(pieceLimit) bytes; every fresh array must be as large. Throws
    // std::invalid_argument for a piece limit or an array too small.
    UsbPacketCutter(int32_t pieceLimit, Buffer array, Output& out, Clock clock);
    UsbPacketCutter(const UsbPacketCutter&) = delete;
    UsbPacketCutter& operator=(const UsbPacketCutter&) = delete;

    // Appends the length bytes at data and hands on every piece that is complete. Throws what
    // freshArray throws; the bytes taken in before that stay.
    void put(const uint8_t* data, int32_t length);

    // Room at the end of the array (not counting bytes already handed on at its start).
    int32_t room() const noexcept { return capacity_ - end_; }
    // Bytes taken in and neither handed on nor dropped yet.
    int32_t pending() const noexcept { return end_ - readPos_; }

    // Drops the cutter's share of its array; pieces keep theirs. put must not follow.
    void release() noexcept { array_.destroy(); }
    bool released() const noexcept { return array_.storage() == nullptr; }

  private:
    enum class State {
        Seeking,     // no packet start known: bytes from the read position are not a packet
        AtHeader,    // a magic at the read position, nothing of its packet handed on yet
        Continuing,  // pieces of the packet at the read position have been handed on
    };

    // Hands on and drops what the taken-in bytes allow.
    void update();
    // Position of the first magic in [from, end_), or -1.
    int32_t findMagic(int32_t from) const;
    // Hands on [readPos_, end) as pieces of at most pieceLimit_ bytes.
    void handOn(int32_t end);
    void handOnPiece(int32_t length);
    uint8_t* bytes() const noexcept { return array_.storage().get(); }
    // Moves the pending bytes to the start of a fresh array.
    void compact();
    // The array is full and nothing in it can be handed on: drop all but a possible magic start.
    void discardStale();

    const int32_t pieceLimit_;
    Buffer array_;
    const int32_t capacity_;
    Output& out_;
    const Clock clock_;
    int32_t readPos_ = 0;     // first byte neither handed on nor dropped
    int32_t end_ = 0;         // end of the bytes taken in
    int32_t searchFrom_ = 0;  // no magic starts in [readPos_ + 1, searchFrom_)
    State state_ = State::Seeking;
    StreamKind kindInProgress_ = StreamKind::None;
};

}  // namespace tamor
