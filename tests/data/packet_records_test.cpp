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

// The analyser strips the header, the decryptor drops the tag, the checker empties a packet
// that failed decryption; each leaves the rest of the record as it was.
TEST(PacketRecordsTest, PipelineWindowChanges) {
    struct Case {
        const char* name;
        void (*change)(PacketDataInfo&);
        int32_t size;  // window before
        int32_t index;
        int32_t sizeAfter;
    };
    const Case cases[] = {
        {"strip header", [](PacketDataInfo& p) { p.stripHeader(); }, 100, 74, 36},
        {"strip header of a bare header", [](PacketDataInfo& p) { p.stripHeader(); }, 64, 74, 0},
        {"drop tag", [](PacketDataInfo& p) { p.dropTag(32); }, 100, 10, 68},
        {"drop tag longer than the window", [](PacketDataInfo& p) { p.dropTag(32); }, 20, 10, 0},
        {"drop no tag", [](PacketDataInfo& p) { p.dropTag(0); }, 100, 10, 100},
        {"drop payload", [](PacketDataInfo& p) { p.dropPayload(); }, 100, 10, 0},
    };
    Buffer storage = Buffer::create(256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketDataInfo p(Buffer(storage, 10, c.size), 7);
        p.seqNum = SequenceNumber(5);
        p.packetIndex = 3;
        c.change(p);
        EXPECT_EQ(p.index, c.index);
        EXPECT_EQ(p.size, c.sizeAfter);
        EXPECT_EQ(p.receiveTime, 7);
        EXPECT_EQ(p.seqNum.full(), 5);
        EXPECT_EQ(p.packetIndex, 3);
        EXPECT_EQ(p.storage(), storage.storage());
    }
}

}  // namespace
}  // namespace tamor
