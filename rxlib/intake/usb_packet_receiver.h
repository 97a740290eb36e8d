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
#include "rxlib/intake/usb_packet_cutter.h"

namespace tamor {

class Logger;

// The USB intake of one stream: collects the host's chunks of the camera's byte stream, finds
// the packets by their magic and hands each one, cut into pieces of at most 65,536 bytes, to the
// consumer of the kind its packet type names. Pieces after the first (no header of their own)
// go to the kind of the packet they belong to.
//
// Pieces are views on the intake's array, never copies; the array is shared by the pieces, and
// room is reclaimed by moving the unhanded bytes to an array no piece refers to. The cutting is
// UsbPacketCutter's; this shell owns the arrays, the consumers, the log and the counters.
//
// Threads: no worker of its own. Every operation runs on the caller's thread, one call at a time
// (the interface worker). Consumers are called on that thread and should only post.
class UsbPacketReceiver : private UsbPacketCutter::Output {
  public:
    static constexpr int32_t BUFFER_SIZE = 524'288;
    static constexpr int32_t PIECE_SIZE = UsbPacketCutter::PIECE_SIZE;
    static constexpr int32_t MAGIC_SIZE = UsbPacketCutter::MAGIC_SIZE;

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
    int32_t getLeftSize() const noexcept { return cutter_.room(); }

    // Releases the intake's share of its array; pieces keep theirs. Later data gets -8.
    int32_t destroy();

    // Bytes dropped because the array filled up without a packet start in it.
    int64_t discardedBytes() const noexcept { return discardedBytes_; }
    // Packets shorter than a header, dropped unread.
    int64_t shortPackets() const noexcept { return shortPackets_; }

  private:
    Buffer freshArray() override;
    void piece(StreamKind kind, const PacketDataInfo& packet) override;
    void dropped(UsbPacketCutter::Drop reason, int32_t bytes) override;

    static constexpr std::size_t kSpareArrays = 2;

    const std::string name_;
    Logger& logger_;
    ReceiveArrayPool pool_;
    std::array<PacketConsumer, 4> consumers_;  // by kind; 0 unused
    int64_t discardedBytes_ = 0;
    int64_t shortPackets_ = 0;
    UsbPacketCutter cutter_;  // last: its first array comes from pool_
};

}  // namespace tamor
