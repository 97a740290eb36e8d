#pragma once

#include <algorithm>
#include <cstdint>

#include "rxlib/data/buffer.h"
#include "rxlib/data/sequence_number.h"
#include "rxlib/data/tamor_header.h"

namespace tamor {

// One received packet, or one piece of a USB packet, inside a producer's storage: a receive array,
// the USB intake's array or one of the analyser's payload copies. It shares that storage, and no
// producer writes over bytes that a record still refers to (an array goes back to its pool, and a
// copy is freed, only when the last record lets go), so the window holds this packet's bytes for
// as long as the record lives (the decryptor decrypts them in place).
class PacketDataInfo : public Buffer {
  public:
    PacketDataInfo() = default;
    PacketDataInfo(const Buffer& window, int64_t receiveTime)
        : Buffer(window), receiveTime(receiveTime) {}

    // The changes the pipeline makes to a packet's window.
    // The analyser: the window starts at the payload, behind the 64-byte header.
    void stripHeader() noexcept { narrow(TamorHeader::SIZE, size - TamorHeader::SIZE); }
    // The decryptor: the authentication tag at the end is no payload (a window shorter than the
    // tag ends up empty).
    void dropTag(int32_t tagLength) noexcept { resize(std::max(0, size - tagLength)); }
    // The checker: a packet that failed decryption keeps its place in the order, without bytes.
    void dropPayload() noexcept { resize(0); }

    int64_t receiveTime = 0;                     // steady-clock nanoseconds when the bytes arrived
    TamorHeaderRef header = defaultHeaderRef();  // DEFAULT until analysed
    int64_t packetIndex = 0;                     // analyser's running number per start
    SequenceNumber seqNum{0};                    // full sequence number once analysed
    uint64_t print = 0;  // datagramPrint of its bytes as received, once analysed
    // Slices of units the analyser dropped for want of room since the packet before this one;
    // they go into the loss record of the next unit delivered.
    int32_t droppedSlicesBefore = 0;
    // The analyser's guess that this packet may complete its frame: the stages behind it wake
    // for such packets (see FrameWakeGate).
    bool mayEndFrame = true;
};

}  // namespace tamor
