/*
 * Allocates zero-filled byte arrays: below 256 KiB from the heap with value-initialised new[],
 * from there on as a private anonymous mapping populated at once. release must get the same size
 * so it picks the matching delete[] or munmap.
 */
#include "rxlib/data/mapped_bytes.h"

#include <sys/mman.h>

#include <new>

namespace tamor::mapped_bytes {

namespace {
// From here on a mapping is worth its system calls.
constexpr std::size_t kMappedFrom = 256 * 1024;
}  // namespace

uint8_t* allocate(std::size_t bytes) {
    if (bytes < kMappedFrom) {
        return new uint8_t[bytes > 0 ? bytes : 1]();
    }
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<uint8_t*>(p);
}

void release(uint8_t* array, std::size_t bytes) noexcept {
    if (array == nullptr) {
        return;
    }
    if (bytes < kMappedFrom) {
        delete[] array;
    } else {
        ::munmap(array, bytes);
    }
}

}  // namespace tamor::mapped_bytes
