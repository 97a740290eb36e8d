#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rxlib/data/buffer.h"
#include "rxlib/data/packet_data_info.h"
#include "rxlib/intake/receive_array_pool.h"

namespace tamor {

// Where a UDP dispatcher receives: datagrams back to back at 4-byte aligned offsets in the
// current array, with a full datagram's room always free behind the index. When the room runs
// out, or the area grows, the dispatcher moves on to another array from its pool; the old array
// lives on with the records that describe datagrams in it, so their bytes are never overwritten.
// The spares that a stream whose records lag up to SPARE_ARRAYS arrays behind needs are mapped
// with the area, before the receive loop runs, so the loop never waits on a mapping.
//
// Used by the receive loop's thread only.
class ReceiveArea {
  public:
    static constexpr int32_t DATAGRAM_ROOM = 65'536;
    // Arrays mapped beside the current one when the area is made or grows.
    static constexpr std::size_t SPARE_ARRAYS = 2;

    // Maps the first array and its spares. Throws std::bad_alloc.
    explicit ReceiveArea(int32_t arraySize);

    // Where the next datagram goes (DATAGRAM_ROOM bytes). When no array can be had it is a
    // scratch area whose datagrams must be dropped (hasArray false).
    uint8_t* target();
    bool hasArray() const noexcept { return array_.storage() != nullptr; }

    // A record of the datagram of length bytes just received at target(); it shares the array.
    PacketDataInfo record(int32_t length, int64_t receiveTime) const;

    // Moves the index past a datagram that a record keeps. True when it moved on to a new array.
    bool advance(int32_t length);

    // Arrays from now on have at least arraySize bytes; a larger size is taken at once. The
    // area never shrinks. False (size kept) when the larger array cannot be had.
    bool grow(int32_t arraySize);

    int32_t arraySize() const noexcept { return arraySize_; }

    // Drops the area's share of its array; records keep theirs.
    void release() noexcept;

  private:
    ReceiveArrayPool pool_;
    Buffer array_;  // index = where the next datagram goes
    int32_t arraySize_;
    std::unique_ptr<uint8_t[]> scratch_;
};

}  // namespace tamor
