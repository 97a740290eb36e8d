#pragma once

#include <cstddef>
#include <cstdint>

namespace tamor {

// Zero-filled byte arrays whose pages are all mapped when the array is made. A large array
// written for the first time page by page takes a fault per 4 KiB page; on a virtual machine a
// fresh 7.5 MiB ring array then costs a pipeline stage about 20 ms, against about 2 ms mapped in
// one go, which the stream's latency would otherwise show. Small arrays come from the heap.
namespace mapped_bytes {

// Throws std::bad_alloc.
uint8_t* allocate(std::size_t bytes);
// Frees an array of allocate(bytes); null is ignored.
void release(uint8_t* array, std::size_t bytes) noexcept;

}  // namespace mapped_bytes

}  // namespace tamor
