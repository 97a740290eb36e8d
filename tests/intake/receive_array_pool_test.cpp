// Receive arrays come back for reuse only once no record refers to them.
#include <gtest/gtest.h>

#include "rxlib/intake/receive_array_pool.h"

namespace tamor {
namespace {

TEST(ReceiveArrayPool, ArrayHeldByARecordIsNotHandedOutAgain) {
    ReceiveArrayPool pool;
    Buffer first = pool.take(1024);
    const uint8_t* firstBytes = first.storage().get();
    first.storage()[10] = 0x5A;
    Buffer record(first, 10, 1);  // a record still describes byte 10
    first = Buffer();

    Buffer second = pool.take(1024);
    const uint8_t* secondBytes = second.storage().get();
    EXPECT_NE(secondBytes, firstBytes);
    EXPECT_EQ(record.getUByte(0), 0x5A);

    record = Buffer();  // the last view lets go: the array returns
    second = Buffer();
    Buffer third = pool.take(1024);
    const uint8_t* thirdBytes = third.storage().get();
    EXPECT_TRUE(thirdBytes == firstBytes || thirdBytes == secondBytes);
}

TEST(ReceiveArrayPool, ReturnedArrayIsReused) {
    ReceiveArrayPool pool(1);
    const uint8_t* bytes = nullptr;
    {
        Buffer a = pool.take(4096);
        bytes = a.storage().get();
    }
    Buffer b = pool.take(4096);
    EXPECT_EQ(b.storage().get(), bytes);
    Buffer c = pool.take(8192);  // another size: a new array
    EXPECT_NE(c.storage().get(), bytes);
    EXPECT_EQ(c.capacity(), 8192);
}

TEST(ReceiveArrayPool, ArraysMayOutliveThePool) {
    Buffer kept;
    {
        ReceiveArrayPool pool;
        kept = pool.take(64);
        kept.storage()[0] = 1;
    }
    EXPECT_EQ(kept.getUByte(0), 1);
}

}  // namespace
}  // namespace tamor
