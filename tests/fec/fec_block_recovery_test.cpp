/*
 * Exercises FecBlockRecovery on a block really encoded by pf_rs_encode. encodedBlock fills three
 * 16-byte media shards with a pattern, lets the encoder write two parity shards after them, and
 * marks each of the five positions in slotMap, where -1 marks the positions the tests treat as
 * lost. The tests check three outcomes of recover: lost bytes are rebuilt in place, more losses
 * than parity return the decoder's own code, and malformed blocks are refused as INVALID_BLOCK.
 * lostMediaSlices is checked against each result.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "rxlib/fec/fec_block_recovery.h"
#include "rxlib/fec/pf_erasure_decoder.h"
#include "streamrecv_pf/streamrecv_pf.h"

namespace tamor {
namespace {

// k 3, m 2, shards of 16 bytes:  | d0 d1 d2 | p0 p1 |
FecBlockInfo encodedBlock(std::vector<int32_t> slotMap) {
    Buffer window = Buffer::create(5 * 16);
    window.size = 5 * 16;
    for (int32_t i = 0; i < 3 * 16; ++i) {
        *window.addressAt(i) = static_cast<uint8_t>(i * 5 + 1);
    }
    // The encoder gets k 3, m 2 and the whole 80-byte window, and writes parity into bytes 48..79
    // after the media; 0 means success.
    EXPECT_EQ(pf_rs_encode(3, 2, window.addressAt(0), window.size), 0);
    FecBlockInfo block(window);
    block.slotMap = std::make_shared<std::vector<int32_t>>(std::move(slotMap));
    block.sliceInfo = std::make_shared<MediaSliceInfo>();
    block.msCount = 3;
    block.ppCount = 2;
    return block;
}

TEST(FecBlockRecovery, RebuildsLostPositionsInPlace) {
    PfErasureDecoder decoder;
    FecBlockRecovery recovery(decoder);
    FecBlockInfo block = encodedBlock({1, -1, 1, -1, 1});
    const std::vector<uint8_t> sent = block.toByteArray();
    // Zeroes position 1 (bytes 16..31), which the slot map marks -1, so equality afterwards proves
    // it was rebuilt.
    std::fill(block.addressAt(16), block.addressAt(32), 0);
    EXPECT_EQ(recovery.recover(block), 0);
    EXPECT_EQ(block.toByteArray(), sent);
    EXPECT_EQ(FecBlockRecovery::lostMediaSlices(0, block), 0);
}

TEST(FecBlockRecovery, TooManyLossesFailWithTheDecodersCode) {
    PfErasureDecoder decoder;
    FecBlockRecovery recovery(decoder);
    // Positions 0, 1 and 3 are lost: three erasures against two parity shards.
    FecBlockInfo block = encodedBlock({-1, -1, 1, -1, 1});
    const int32_t r = recovery.recover(block);
    EXPECT_EQ(r, PF_RS_TOO_MANY_LOSSES);
    EXPECT_FALSE(decoder.lastErrorMessage().empty());
    // Only media positions 0 and 1 count; the lost parity position 3 does not.
    EXPECT_EQ(FecBlockRecovery::lostMediaSlices(r, block), 2);
}

TEST(FecBlockRecovery, BlocksThatDescribeNoDecodableWindowAreRefused) {
    PfErasureDecoder decoder;
    FecBlockRecovery recovery(decoder);
    struct Case {
        const char* name;
        void (*mutate)(FecBlockInfo&);
        int32_t lostAfter;  // media slices reported lost after the refusal
    };
    for (const Case& c : {
             // Expected counts match the media slots marked -1 (one here), all three without a
             // slot map, and none when msCount is not positive.
             Case{"short slot map", [](FecBlockInfo& b) { b.slotMap->resize(4); }, 1},
             Case{"no slot map", [](FecBlockInfo& b) { b.slotMap.reset(); }, 3},
             Case{"window past the storage", [](FecBlockInfo& b) { b.index = 1; }, 1},
             Case{"negative index", [](FecBlockInfo& b) { b.index = -16; }, 1},
             Case{"no media", [](FecBlockInfo& b) { b.msCount = 0; }, 0},
             Case{"negative media", [](FecBlockInfo& b) { b.msCount = -1; }, 0},
             Case{"too many positions", [](FecBlockInfo& b) { b.ppCount = 253; }, 1},
         }) {
        SCOPED_TRACE(c.name);
        FecBlockInfo block = encodedBlock({1, -1, 1, 1, 1});
        c.mutate(block);
        const int32_t r = recovery.recover(block);
        EXPECT_EQ(r, FecBlockRecovery::INVALID_BLOCK);
        EXPECT_EQ(FecBlockRecovery::lostMediaSlices(r, block), c.lostAfter);
    }
}

}  // namespace
}  // namespace tamor
