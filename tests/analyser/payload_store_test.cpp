/*
 * Tests PayloadStore, which makes owning copies of packet windows under a byte budget. A copy
 * starts at index 0 and keeps the record fields, including the shared header pointer. bytesInUse()
 * counts only payload bytes. That count falls only when the last view sharing a copy's storage is
 * gone, and copies stay readable after the store is destroyed.
 */
#include "rxlib/analyser/payload_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/analyser/analyser_test_support.h"

namespace tamor {
namespace {

using test::Bytes;

TEST(PayloadStore, CopyOwnsItsBytesAndKeepsTheRecordFields) {
    PayloadStore store(1000);
    // The receive time is 77, which the copy must keep.
    PacketDataInfo in = test::packetOf(Bytes{1, 2, 3, 4, 5}, 3, 77);
    in.header = std::make_shared<const TamorHeader>();
    auto copy = store.copy(in);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->index, 0);
    EXPECT_EQ(test::windowBytes(*copy), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(copy->receiveTime, 77);
    EXPECT_EQ(copy->header, in.header);
    EXPECT_EQ(store.bytesInUse(), 5);
}

TEST(PayloadStore, EmptyPayloadHasAWindowInsideItsStorage) {
    PayloadStore store(10);
    auto copy = store.copy(test::packetOf(Bytes{}));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size, 0);
    // An empty copy still has at least one byte of storage behind its window, but counts zero
    // against the budget.
    EXPECT_GE(copy->capacity(), 1);
    EXPECT_EQ(store.bytesInUse(), 0);
}

TEST(PayloadStore, BudgetRefusesUntilACopyIsReleasedEverywhere) {
    PayloadStore store(300);
    const PacketDataInfo in = test::packetOf(Bytes(100, 9));
    std::vector<PacketDataInfo> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(*store.copy(in));
    // Three 100-byte copies use the whole 300-byte budget, so a fourth is refused.
    EXPECT_EQ(store.copy(in), std::nullopt);
    // A view made from a copy (a slice the checker hands on) keeps it counted.
    Buffer slice(held[0], 10, 20);
    held.erase(held.begin());
    EXPECT_EQ(store.bytesInUse(), 300);
    EXPECT_EQ(store.copy(in), std::nullopt);
    slice = Buffer();
    // Once the slice is reset, the first copy's 100 bytes are freed, leaving 200 in use and room
    // for one more copy.
    EXPECT_EQ(store.bytesInUse(), 200);
    EXPECT_TRUE(store.copy(in));
}

TEST(PayloadStore, CopiesOutliveTheStore) {
    std::optional<PacketDataInfo> copy;
    {
        PayloadStore store(100);
        copy = store.copy(test::packetOf(Bytes{4, 5, 6}));
    }
    EXPECT_EQ(test::windowBytes(*copy), (Bytes{4, 5, 6}));
}

}  // namespace
}  // namespace tamor
