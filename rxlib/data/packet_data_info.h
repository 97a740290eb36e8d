#pragma once

#include <cstdint>

#include "rxlib/data/buffer.h"
#include "rxlib/data/tamor_header.h"

namespace tamor {

// One received packet, or one piece of a USB packet, inside a producer's storage. It shares the
// storage (so the bytes stay allocated) but never owns their content: the producer may reuse
// them once its buffer wraps.
class PacketDataInfo : public Buffer {
  public:
    PacketDataInfo() = default;
    PacketDataInfo(const Buffer& window, int64_t receiveTime)
        : Buffer(window), receiveTime(receiveTime) {}

    int64_t receiveTime = 0;                     // steady-clock nanoseconds when the bytes arrived
    TamorHeaderRef header = defaultHeaderRef();  // DEFAULT until analysed
    int64_t packetIndex = 0;                     // analyser's running number per start
    int64_t seqNum = 0;                          // full sequence number once analysed
};

}  // namespace tamor
