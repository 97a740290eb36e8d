#pragma once

#include <cstdint>
#include <span>

#include "rxlib/data/buffer.h"

namespace tamor {

// The bytes of a buffer's window, cut to its storage: a window reaching past the capacity gives
// only the bytes that exist, and a window starting outside the storage or with a negative size
// gives none. The span is valid while the buffer keeps its storage.
std::span<const uint8_t> bufferWindow(const Buffer& buffer);

}  // namespace tamor
