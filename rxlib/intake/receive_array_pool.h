#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rxlib/data/buffer.h"

namespace tamor {

// Hands out fixed-size byte arrays for a packet source to receive into, and takes an array back
// only once no record refers to it any more: the last view that lets go returns it. So a source
// never writes over bytes that a queued record still describes; while records are held, fresh
// arrays are allocated instead. A few returned arrays are kept for reuse.
//
// take may be called from one thread at a time; arrays may be returned from any thread.
class ReceiveArrayPool {
  public:
    explicit ReceiveArrayPool(std::size_t maxSpare = 2);

    // An array of capacity bytes (content undefined) that no view refers to, as a Buffer with
    // index 0 and size 0. Throws std::bad_alloc.
    Buffer take(int32_t capacity);

  private:
    struct Shelf;
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace tamor
