#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rxlib/data/buffer.h"
#include "rxlib/data/fec_block_info.h"
#include "rxlib/data/media_slice_info.h"
#include "rxlib/data/packet_data_info.h"

namespace tamor {
namespace {

// Records describe bytes of a receive buffer or ring; they must keep those bytes allocated even
// after the owner has dropped its share (a stage may still hold a record when a stream stops).
TEST(PacketRecordsTest, RecordsKeepTheirBytesAllocatedAfterTheOwnerIsDestroyed) {
    Buffer ring = Buffer::create(32);
    ring.size = 32;
    ring.addressAt(0)[10] = 0x5A;

    PacketDataInfo packet(Buffer(ring, 10, 4), 1);
    auto slice = std::make_shared<MediaSliceInfo>(Buffer(ring, 10, 4));
    FecBlockInfo block(Buffer(ring, 8, 8));
    block.sliceInfo = slice;
    block.slotMap = std::make_shared<std::vector<int32_t>>(
        std::vector<int32_t>{FecBlockInfo::PRESENT, FecBlockInfo::LOST});

    ring.destroy();
    EXPECT_EQ(packet.getUByte(0), 0x5A);
    EXPECT_EQ(block.sliceInfo->getUByte(0), 0x5A);
    EXPECT_EQ(block.getUByte(2), 0x5A);
    EXPECT_EQ(block.slotMap->at(1), FecBlockInfo::LOST);
}

}  // namespace
}  // namespace tamor
