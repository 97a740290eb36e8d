// Large arrays come with every page already in memory, so a pipeline stage that takes one never
// stops for page faults; small ones come from the heap. Both are zero-filled.
#include "rxlib/data/mapped_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rxlib/data/buffer.h"

namespace tamor {
namespace {

// Pages of [array, array + bytes) not in memory.
size_t pagesNotResident(const uint8_t* array, size_t bytes) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(array) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(array) + bytes;
    std::vector<unsigned char> resident((end - start + page - 1) / page);
    EXPECT_EQ(::mincore(reinterpret_cast<void*>(start), end - start, resident.data()), 0);
    return static_cast<size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return !(r & 1); }));
}

TEST(MappedBytes, ArraysAreZeroFilledAndLargeOnesResidentAtOnce) {
    for (const size_t bytes : {size_t{1}, size_t{4096}, size_t{300'000}, size_t{7'864'320}}) {
        SCOPED_TRACE(bytes);
        uint8_t* array = mapped_bytes::allocate(bytes);
        ASSERT_NE(array, nullptr);
        EXPECT_TRUE(std::all_of(array, array + bytes, [](uint8_t b) { return b == 0; }));
        if (bytes >= 300'000) {
            uint8_t* fresh = mapped_bytes::allocate(bytes);
            EXPECT_EQ(pagesNotResident(fresh, bytes), 0u);
            mapped_bytes::release(fresh, bytes);
        }
        std::fill(array, array + bytes, uint8_t{0xA5});
        mapped_bytes::release(array, bytes);
    }
    mapped_bytes::release(nullptr, 1 << 20);  // ignored
}

TEST(MappedBytes, BufferStorageOwnsItsArray) {
    Buffer ring = Buffer::create(7'864'320, "ring");
    EXPECT_EQ(ring.capacity(), 7'864'320);
    EXPECT_EQ(pagesNotResident(ring.storage().get(), 7'864'320), 0u);
    Buffer view(ring, 7'864'000, 320);
    ring.destroy();
    view.addressAt(319)[0] = 1;  // the view keeps the storage alive
    EXPECT_EQ(view.getUByte(319), 1);
}

}  // namespace
}  // namespace tamor
