/*
 * Keeps the receive loop's write position in a pooled array. target gives the place for the next
 * datagram, record makes a view on the bytes just received, and advance either moves past them or
 * switches to a fresh array. When no array can be taken, target falls back to the scratch area.
 */
#include "rxlib/intake/receive_area.h"

#include <algorithm>
#include <new>

namespace tamor {

ReceiveArea::ReceiveArea(int32_t arraySize)
    : arraySize_(std::max(arraySize, DATAGRAM_ROOM)),
      scratch_(std::make_unique<uint8_t[]>(DATAGRAM_ROOM)) {
    pool_.reserve(arraySize_, SPARE_ARRAYS);
    array_ = pool_.take(arraySize_);
}

uint8_t* ReceiveArea::target() {
    if (!hasArray()) {
        try {
            array_ = pool_.take(arraySize_);
        } catch (const std::bad_alloc&) {
            return scratch_.get();
        }
    }
    return array_.storage().get() + array_.index;
}

PacketDataInfo ReceiveArea::record(int32_t length, int64_t receiveTime) const {
    return PacketDataInfo(Buffer(array_, array_.index, length), receiveTime);
}

bool ReceiveArea::advance(int32_t length) {
    // The length is rounded up to a multiple of 4. For example, index 0 and length 1001 give next
    // 1004. The sum is done in 64 bits so it cannot overflow.
    const int64_t next = int64_t{array_.index} + ((int64_t{length} + 3) & ~int64_t{3});
    if (next + DATAGRAM_ROOM <= array_.capacity()) {
        array_.setWindow(static_cast<int32_t>(next), array_.size);
        return false;
    }
    // The current array is emptied before the take. If the take throws, hasArray is false and
    // target retries.
    array_ = Buffer();
    try {
        array_ = pool_.take(arraySize_);
    } catch (const std::bad_alloc&) {
        // target() tries again before the next receive.
    }
    return true;
}

bool ReceiveArea::grow(int32_t arraySize) {
    // The area never shrinks, so a request at or below the current size succeeds without doing
    // anything.
    if (arraySize <= arraySize_) {
        return true;
    }
    try {
        pool_.reserve(arraySize, SPARE_ARRAYS);
        array_ = pool_.take(arraySize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // arraySize_ is updated only after both the reserve and the take succeed, so a failed grow
    // keeps the old size.
    arraySize_ = arraySize;
    return true;
}

void ReceiveArea::release() noexcept {
    array_ = Buffer();
}

}  // namespace tamor
