#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rxlib/data/buffer.h"

namespace tamor {

// Hands out fixed-size byte arrays for a packet source to receive into, and takes an array back
// only once no record refers to it any more: the last view that lets go returns it. So a source
// never writes over bytes that a queued record still describes; while records are held, spares
// are taken, and only when none is left is a fresh array mapped. Mapping takes the process's
// memory-map lock, which another thread's mapping or page faults may hold for milliseconds: the
// arrays a stream needs are mapped before it starts (reserve), and returned arrays are kept for
// reuse, up to maxSpare, rather than unmapped and mapped again at the next burst.
//
// take and reserve may be called from one thread at a time; arrays may be returned from any
// thread.
class ReceiveArrayPool {
  public:
    static constexpr std::size_t kMaxSpare = 4;

    explicit ReceiveArrayPool(std::size_t maxSpare = kMaxSpare);

    // Maps arrays of capacity bytes until count spares of that capacity wait (at most maxSpare);
    // spares of another capacity are freed. Throws std::bad_alloc.
    void reserve(int32_t capacity, std::size_t count);

    // An array of capacity bytes (content undefined) that no view refers to, as a Buffer with
    // index 0 and size 0. Throws std::bad_alloc.
    Buffer take(int32_t capacity);

  private:
    struct Shelf;
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace tamor
