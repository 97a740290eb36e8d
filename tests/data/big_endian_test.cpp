/*
 * Tests the big-endian read and write helpers on std::array. It covers byte order and sign, the
 * bounds check that comes before every read, and what a write leaves behind when it does not fit.
 */
#include "rxlib/data/big_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace tamor {
namespace {

TEST(BigEndianTest, ReadsTakeTheFirstByteAsMostSignificant) {
    // read16 of FF FE gives 65534, so it is unsigned; read32 at 2 reads FF FF FF FE as -2, so it
    // is signed.
    const std::array<uint8_t, 9> a{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFE, 0x80, 0x00, 0x01};
    EXPECT_EQ(read16(a, 0), 65534);
    EXPECT_EQ(read32(a, 2), -2);
    EXPECT_EQ(read64(a, 1), static_cast<int64_t>(0xFEFFFFFFFE800001ULL));
}

TEST(BigEndianTest, WritesRoundTrip) {
    std::array<uint8_t, 8> a{};
    // 0x1234ABCD is cut to 0xABCD, high byte first.
    write16(a, 0, 0x1234ABCD);  // only the low 16 bits
    EXPECT_EQ(a[0], 0xAB);
    EXPECT_EQ(a[1], 0xCD);
    write32(a, 2, -2);
    EXPECT_EQ(read32(a, 2), -2);
    write64(a, 0, INT64_MIN + 5);
    EXPECT_EQ(read64(a, 0), INT64_MIN + 5);
}

struct RangeCase {
    int32_t pos;
    bool ok;
};

TEST(BigEndianTest, ReadsCheckEveryPositionFirst) {
    const std::array<uint8_t, 8> a{};
    // In 8 bytes, read16 can start at 6 at most; 7 would touch byte 8, and INT32_MAX must be
    // refused rather than wrap around.
    const RangeCase cases16[] = {{0, true}, {6, true}, {7, false}, {-1, false}, {INT32_MAX, false}};
    for (const RangeCase& c : cases16) {
        SCOPED_TRACE(c.pos);
        if (c.ok) {
            EXPECT_NO_THROW(read16(a, c.pos));
        } else {
            EXPECT_THROW(read16(a, c.pos), std::out_of_range);
        }
    }
    EXPECT_NO_THROW(read32(a, 4));
    EXPECT_THROW(read32(a, 5), std::out_of_range);
    EXPECT_NO_THROW(read64(a, 0));
    EXPECT_THROW(read64(a, 1), std::out_of_range);
    EXPECT_THROW(read64(a, -1), std::out_of_range);
}

// Bytes 6 and 7 take 0x11 and 0x22 before the throw, so a failed write can change the array.
TEST(BigEndianTest, WriteThatDoesNotFitStoresItsLeadingBytesThenFails) {
    std::array<uint8_t, 8> a{};
    EXPECT_THROW(write32(a, 6, 0x11223344), std::out_of_range);
    EXPECT_EQ(a[6], 0x11);
    EXPECT_EQ(a[7], 0x22);
    EXPECT_EQ(a[5], 0x00);
}

// A negative position is refused before any byte is stored.
TEST(BigEndianTest, WriteAtNegativePositionStoresNothing) {
    std::array<uint8_t, 8> a{};
    EXPECT_THROW(write64(a, -1, -1), std::out_of_range);
    EXPECT_EQ(a, (std::array<uint8_t, 8>{}));
}

}  // namespace
}  // namespace tamor
