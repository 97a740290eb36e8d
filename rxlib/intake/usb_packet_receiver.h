#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "rxlib/analyser/packet_source.h"
#include "rxlib/data/buffer.h"
#include "rxlib/data/tamor_header.h"
#include "rxlib/intake/receive_array_pool.h"

namespace tamor {

class Logger;

// The USB intake of one stream: collects the host's chunks of the camera's byte stream, finds
// the packets by their magic and hands each one, cut into pieces of at most 65,536 bytes, to the
// consumer of the kind its packet type names. Pieces after the first (no header of their own)
// go to the kind of the packet they belong to.
//
// Pieces are views on the intake's array, never copies; the array is shared by the pieces, and
// room is reclaimed by moving the unhanded bytes to an array no piece refers to.
//
// Threads: no worker of its own. Every operation runs on the caller's thread, one call at a time
// (the interface worker). Consumers are called on that thread and should only post.
class UsbPacketReceiver {
  public:
    static constexpr int32_t BUFFER_SIZE = 524'288;
    static constexpr int32_t PIECE_SIZE = 65'536;
    static constexpr int32_t MAGIC_SIZE = static_cast<int32_t>(TamorHeader::MAGIC.size());

    // (0, intake) or (code, null): -6 when the array cannot be had.
    static std::pair<int32_t, std::unique_ptr<UsbPacketReceiver>> create(int32_t id);

    UsbPacketReceiver(std::string name, Logger& logger);
    UsbPacketReceiver(const UsbPacketReceiver&) = delete;
    UsbPacketReceiver& operator=(const UsbPacketReceiver&) = delete;

    const std::string& name() const noexcept { return name_; }

    // Sets the consumer of kind 1 (video), 2 (audio) or 3 (metadata); other kinds are ignored.
    void registerCallback(int32_t kind, PacketConsumer consumer);

    // Appends length bytes and hands on every piece that is complete. 0; -7 for a negative
    // length or a null pointer with a positive one; -8 after destroy. Throws std::bad_alloc when
    // no array can be had.
    int32_t putUsbData(const uint8_t* data, int32_t length);

    // Room at the end of the array (not counting bytes already handed on at its start).
    int32_t getLeftSize() const noexcept { return BUFFER_SIZE - offset_; }

    // Releases the intake's share of its array; pieces keep theirs. Later data gets -8.
    int32_t destroy();

    // Bytes dropped because the array filled up without a packet start in it.
    int64_t discardedBytes() const noexcept { return discardedBytes_; }
    // Packets shorter than a header, dropped unread.
    int64_t shortPackets() const noexcept { return shortPackets_; }

  private:
    enum class State {
        Seeking,     // no packet start known: bytes from the read position are not a packet
        AtHeader,    // a magic at the read position, nothing of its packet handed on yet
        Continuing,  // pieces of the packet at the read position have been handed on
    };

    void update();
    // Position of the first magic in [from, offset_), or -1.
    int32_t findMagic(int32_t from) const;
    // Hands on [readPos_, end) as pieces of at most PIECE_SIZE bytes.
    void handOn(int32_t end);
    void handOnPiece(int32_t length);
    uint8_t* bytes() const noexcept { return array_.storage().get(); }
    // Moves the unhanded bytes to the start of an array no piece refers to.
    void compact();
    // The array is full and nothing in it can be handed on: drop all but a possible magic start.
    void discardStale();

    const std::string name_;
    Logger& logger_;
    ReceiveArrayPool pool_;
    Buffer array_;
    std::array<PacketConsumer, 4> consumers_;  // by kind; 0 unused
    int32_t readPos_ = 0;                      // first byte not yet handed on
    int32_t offset_ = 0;                       // end of the received bytes
    int32_t searchFrom_ = 0;                   // no magic starts in [readPos_ + 1, searchFrom_)
    State state_ = State::Seeking;
    StreamKind kindInProgress_ = StreamKind::None;
    int64_t discardedBytes_ = 0;
    int64_t shortPackets_ = 0;
};

}  // namespace tamor
