/*
 * Clips a Buffer's index and size to its storage: index 10, size 50 and capacity 40 give the 30
 * bytes from 10 to 39.
 */
#include "rxlib/parser/buffer_window.h"

#include <algorithm>

namespace tamor {

std::span<const uint8_t> bufferWindow(const Buffer& buffer) {
    const int64_t capacity = buffer.capacity();
    const int64_t start = buffer.index;
    if (buffer.storage() == nullptr || start < 0 || start > capacity || buffer.size < 0) {
        return {};
    }
    const int64_t end = std::min<int64_t>(start + buffer.size, capacity);
    return {buffer.storage().get() + start, static_cast<size_t>(end - start)};
}

}  // namespace tamor
