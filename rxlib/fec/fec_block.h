#pragma once

#include <array>
#include <cstdint>

#include "rxlib/data/sequence_number.h"

namespace tamor {

// The FEC block being assembled in the analyser's ring: position i of the block lies at
// index + i * unitSize. Positions are accounted strictly in order (received or padded), so
// msReceived + ppReceived is always the next position expected.
struct FecBlock {
    static constexpr int32_t PRESENT = 1;
    static constexpr int32_t LOST = -1;

    int32_t index = 0;  // start in the ring
    int32_t size = 0;   // bytes written so far
    int64_t pts = 0;
    int64_t dts = 0;
    std::array<int32_t, 255> slotMap{};
    int64_t receiveTime = 0;
    SequenceNumber base{0};  // full sequence number of the block's first packet
    int32_t fbs = 0;
    int32_t msExpected = 0;
    int32_t tms = 0;
    int32_t padding = 0;
    int32_t msReceived = 0;
    int32_t ppReceived = 0;
    int32_t loss = 0;
    bool comp = false;  // closed and handed on

    int32_t accounted() const noexcept { return msReceived + ppReceived; }
    int32_t end() const noexcept { return index + size; }
};

}  // namespace tamor
