/*
 * Tests Buffer, a shared byte storage with a window (index, size); reads are relative to index but
 * bounded by the capacity. It covers creation and armed allocation failure, signed, unsigned,
 * big-endian and host-order reads, edge bounds, dropping one share, advance wrapping, append,
 * copyTo and toByteArray, including which failures leave the buffer unchanged.
 */
#include "rxlib/data/buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace tamor {
namespace {

// A buffer of `capacity` bytes holding `bytes` at its start, window (index, size).
Buffer bufferWith(int32_t capacity, std::vector<uint8_t> bytes, int32_t index = 0,
                  int32_t size = 0) {
    // Bytes go to the start of the storage whatever index is, so an index of 1 makes reads begin
    // at the second stored byte.
    Buffer b = Buffer::create(capacity);
    for (size_t k = 0; k < bytes.size(); ++k) {
        b.storage()[k] = bytes[k];
    }
    b.index = index;
    b.size = size;
    return b;
}

TEST(BufferTest, CreateStartsEmptyAndZeroed) {
    Buffer b = Buffer::create(16);
    EXPECT_EQ(b.capacity(), 16);
    EXPECT_EQ(b.index, 0);
    EXPECT_EQ(b.size, 0);
    for (int32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(b.getUByte(i), 0);
    }
}

TEST(BufferTest, CreateZeroHasNoReadableByte) {
    Buffer b = Buffer::create(0);
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_THROW(b.getByte(0), std::out_of_range);
}

TEST(BufferTest, CreateNegativeIsInvalidArgument) {
    EXPECT_THROW(Buffer::create(-1), std::invalid_argument);
}

// The armed failure belongs to one name and is used up by the first create under that name.
TEST(BufferTest, ArmedNameFailsOnceThenSucceeds) {
    Buffer::failNextCreate("ring");
    EXPECT_NO_THROW(Buffer::create(4, "other"));  // other names are not affected
    EXPECT_THROW(Buffer::create(4, "ring"), std::bad_alloc);
    EXPECT_NO_THROW(Buffer::create(4, "ring"));
}

// Arming with no name matches both a create with no name and one named "Buffer".
TEST(BufferTest, ArmedDefaultNameMatchesAbsentAndExplicitName) {
    Buffer::failNextCreate();
    EXPECT_THROW(Buffer::create(4), std::bad_alloc);
    EXPECT_NO_THROW(Buffer::create(4));
    Buffer::failNextCreate();
    EXPECT_THROW(Buffer::create(4, "Buffer"), std::bad_alloc);
    EXPECT_NO_THROW(Buffer::create(4, "Buffer"));
}

// The armed failure fires before the size check, so the first -1 gives bad_alloc and the second,
// now unarmed, gives invalid_argument.
TEST(BufferTest, ArmedFailureFiresBeforeSizeCheck) {
    Buffer::failNextCreate("x");
    EXPECT_THROW(Buffer::create(-1, "x"), std::bad_alloc);
    EXPECT_THROW(Buffer::create(-1, "x"), std::invalid_argument);
}

TEST(BufferTest, LabelAndPlaceholder) {
    EXPECT_EQ(Buffer::labelOf("ring"), "Buffer-ring");
    Buffer p = Buffer::placeholder();
    EXPECT_EQ(p.capacity(), 1);
    EXPECT_EQ(p.index, 0);
    EXPECT_EQ(p.size, 0);
}

TEST(BufferTest, WrapSharesTheGivenStorage) {
    // wrap shares the given storage, so a later write through bytes shows through b.
    Buffer::Storage bytes(new uint8_t[3]{7, 8, 9});
    Buffer b = Buffer::wrap(bytes, 3);
    EXPECT_EQ(b.getUByte(2), 9);
    bytes[2] = 1;
    EXPECT_EQ(b.getUByte(2), 1);
}

TEST(BufferTest, SignedAndUnsignedValues) {
    // getShortBE of FF FE gives 65534 (unsigned), while getShort reads the same two bytes in host
    // order and returns them as int16_t.
    Buffer b = bufferWith(8, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFE});
    EXPECT_EQ(b.getByte(0), -1);
    EXPECT_EQ(b.getUByte(0), 255);
    EXPECT_EQ(b.getShortBE(0), 65534);
    EXPECT_EQ(b.getIntBE(2), -2);
    EXPECT_EQ(b.getShort(0), static_cast<int16_t>(0xFEFF));
    EXPECT_EQ(b.getUShort(0), 0xFEFF);
}

TEST(BufferTest, BigAndHostOrderReadsOfOneWord) {
    // With index 1, reads start at 0x01. The host-order expectations (0x04030201) hold on a
    // little-endian host.
    Buffer b = bufferWith(9, {0x99, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 1);
    EXPECT_EQ(b.getIntBE(0), 0x01020304);
    EXPECT_EQ(b.getInt(0), 0x04030201);
    EXPECT_EQ(b.getUInt(0), 0x04030201u);
    EXPECT_EQ(b.getLongBE(0), 0x0102030405060708LL);
    EXPECT_EQ(b.getLong(0), 0x0807060504030201LL);
    Buffer f = bufferWith(4, {0x00, 0x00, 0xC0, 0x3F});  // 1.5f little-endian
    EXPECT_EQ(f.getFloat(0), 1.5f);
}

// Reads are bounded by the capacity, not by the window: with index 2 in a 10-byte buffer,
// getIntBE(i) touches [2 + i, 2 + i + 4).
struct EdgeCase {
    const char* name;
    int32_t index;
    int32_t i;
    bool ok;
};

// A negative index is fine as long as index + i lands inside the capacity. A huge i must be
// refused rather than overflow back into range.
TEST(BufferTest, ReadsAtCapacityEdges) {
    const EdgeCase cases[] = {
        {"last four bytes", 2, 4, true},      // touches 6..9
        {"one past the end", 2, 5, false},    // touches 7..10
        {"negative position", 2, -3, false},  // touches -1..2
        {"negative index", -1, 1, true},      // index + i = 0
        {"huge i wraps nothing", 2, INT32_MAX, false},
        {"last position beyond the 32-bit range", 2, INT32_MAX - 3, false},
        {"huge negative i", 2, INT32_MIN, false},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer b = bufferWith(10, {}, c.index, 0);
        if (c.ok) {
            EXPECT_NO_THROW(b.getIntBE(c.i));
            EXPECT_NO_THROW(b.getInt(c.i));
            EXPECT_NO_THROW(b.getUInt(c.i));
            EXPECT_NO_THROW(b.getFloat(c.i));
        } else {
            EXPECT_THROW(b.getIntBE(c.i), std::out_of_range);
            EXPECT_THROW(b.getInt(c.i), std::out_of_range);
            EXPECT_THROW(b.getUInt(c.i), std::out_of_range);
            EXPECT_THROW(b.getFloat(c.i), std::out_of_range);
        }
    }
}

TEST(BufferTest, EveryReaderStopsAtTheLastByte) {
    // Each reader fails exactly when its last byte would be at position 8 of an 8-byte buffer.
    Buffer b = Buffer::create(8);
    EXPECT_NO_THROW(b.getByte(7));
    EXPECT_THROW(b.getByte(8), std::out_of_range);
    EXPECT_NO_THROW(b.getUByte(7));
    EXPECT_THROW(b.getUByte(8), std::out_of_range);
    EXPECT_NO_THROW(b.getShortBE(6));
    EXPECT_THROW(b.getShortBE(7), std::out_of_range);
    EXPECT_NO_THROW(b.getShort(6));
    EXPECT_THROW(b.getUShort(7), std::out_of_range);
    EXPECT_NO_THROW(b.getLongBE(0));
    EXPECT_THROW(b.getLongBE(1), std::out_of_range);
    EXPECT_NO_THROW(b.getLong(0));
    EXPECT_THROW(b.getLong(1), std::out_of_range);
    EXPECT_NO_THROW(b.addressAt(7));
    EXPECT_THROW(b.addressAt(8), std::out_of_range);
}

// destroy drops only b's share: its window values stay, its reads throw, and the view made from b
// still reads the shared bytes.
TEST(BufferTest, DestroyDropsOnlyThisShare) {
    Buffer b = bufferWith(4, {1, 2, 3, 4}, 1, 2);
    Buffer view(b, 0, 4);
    b.destroy();
    EXPECT_EQ(b.index, 1);
    EXPECT_EQ(b.size, 2);
    EXPECT_THROW(b.getByte(0), std::out_of_range);
    EXPECT_EQ(view.getUByte(3), 4);  // the view still keeps the bytes alive
}

struct AdvanceCase {
    int32_t n;
    int32_t expectedIndex;
};

// Tracing 60 + n + 30: n = 10 gives 100, which fits, so the index becomes 70; n = 11 gives 101, so
// the index wraps to 0. -60, -61 and INT32_MAX also land at 0, and size stays 30.
TEST(BufferTest, AdvanceWrapsWhenTheWindowWouldPassTheCapacity) {
    // capacity 100, index 60, size 30: the window may move on while 60 + n + 30 <= 100.
    const AdvanceCase cases[] = {{0, 60}, {10, 70}, {11, 0}, {-60, 0}, {-61, 0}, {INT32_MAX, 0}};
    for (const AdvanceCase& c : cases) {
        SCOPED_TRACE(c.n);
        Buffer b = bufferWith(100, {}, 60, 30);
        EXPECT_EQ(b.advance(c.n), c.expectedIndex);
        EXPECT_EQ(b.index, c.expectedIndex);
        EXPECT_EQ(b.size, 30);
    }
}

// src's window (index 1, size 3) holds 7 8 9; they go to dst at index + size = 2, and dst's size
// grows to 5.
TEST(BufferTest, AppendBufferCopiesBehindTheWindow) {
    Buffer dst = bufferWith(6, {1, 2}, 0, 2);
    Buffer src = bufferWith(5, {0, 7, 8, 9}, 1, 3);
    EXPECT_TRUE(dst.append(src));
    EXPECT_EQ(dst.size, 5);
    EXPECT_EQ(dst.toByteArray(), (std::vector<uint8_t>{1, 2, 7, 8, 9}));
}

// 2 + 3 bytes exceed capacity 4, so append returns false and neither size nor storage change.
TEST(BufferTest, AppendBufferThatDoesNotFitChangesNothing) {
    Buffer dst = bufferWith(4, {1, 2}, 0, 2);
    Buffer src = bufferWith(3, {7, 8, 9}, 0, 3);
    EXPECT_FALSE(dst.append(src));
    EXPECT_EQ(dst.size, 2);
    EXPECT_EQ(dst.getUByte(2), 0);
}

TEST(BufferTest, AppendEmptyToFullBufferSucceeds) {
    Buffer full = bufferWith(2, {1, 2}, 0, 2);
    EXPECT_TRUE(full.append(Buffer::create(0)));
    EXPECT_EQ(full.size, 2);
}

// src's window runs to 12 in a 4-byte storage, so append throws out_of_range and dst stays empty.
TEST(BufferTest, AppendFromWindowOutsideItsStorageIsRefused) {
    Buffer dst = Buffer::create(64);
    Buffer src = bufferWith(4, {}, 2, 10);  // claims bytes past its 4-byte storage
    EXPECT_THROW(dst.append(src), std::out_of_range);
    EXPECT_EQ(dst.size, 0);
}

// The two positions act as start and end: (1, 4) copies 11, 12, 13. An end before the start is
// invalid_argument, and an end past the array (6 > 5) is out_of_range.
TEST(BufferTest, AppendArrayRange) {
    const std::array<uint8_t, 5> bytes{10, 11, 12, 13, 14};
    Buffer b = bufferWith(4, {1}, 0, 1);
    b.append(bytes, 1, 4);
    EXPECT_EQ(b.toByteArray(), (std::vector<uint8_t>{1, 11, 12, 13}));
    EXPECT_THROW(b.append(bytes, 0, 1), std::out_of_range);  // the buffer is full
    EXPECT_THROW(b.append(bytes, 3, 2), std::invalid_argument);
    EXPECT_THROW(b.append(bytes, 4, 6), std::out_of_range);
    EXPECT_EQ(b.size, 4);
}

// The skip of 1 drops the window's first byte, so 2 3 4 land at dst.index 2; dst.size becomes 3
// and dst.index stays 2 (2 + 3 = 5 fits).
TEST(BufferTest, CopyToSkipsAndSetsTheOthersSize) {
    Buffer src = bufferWith(6, {0, 1, 2, 3, 4, 5}, 1, 4);  // window 1 2 3 4
    Buffer dst = bufferWith(5, {}, 2, 0);
    src.copyTo(dst, 1);
    EXPECT_EQ(dst.index, 2);
    EXPECT_EQ(dst.size, 3);
    EXPECT_EQ(dst.toByteArray(), (std::vector<uint8_t>{2, 3, 4}));
}

// Six bytes do not fit in four, and the throw comes before any byte is copied or any size is set;
// a skip of 7 passes the 6-byte window.
TEST(BufferTest, CopyToChecksBothRangesBeforeCopying) {
    Buffer src = bufferWith(6, {9, 9, 9, 9, 9, 9}, 0, 6);
    Buffer small = Buffer::create(4);
    EXPECT_THROW(src.copyTo(small, 0), std::out_of_range);
    EXPECT_EQ(small.getUByte(0), 0);
    EXPECT_EQ(small.size, 0);
    EXPECT_THROW(src.copyTo(small, 7), std::out_of_range);  // skip past the window
}

// index 2 + size 3 = 5 passes capacity 4.
TEST(BufferTest, ToByteArrayOfWindowPastCapacityFails) {
    Buffer b = bufferWith(4, {}, 2, 3);
    EXPECT_THROW(b.toByteArray(), std::out_of_range);
}

}  // namespace
}  // namespace tamor
