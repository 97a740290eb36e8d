// Ground truth of a loss pattern: which blocks the parity can bring back.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "testsupport/loss_assessment.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"

namespace tamor::sim {
namespace {

// Frame of 10 slices, blocks of 4 + 2 parity from sequence 0:
//   block 0: seq 0-3 MS, 4-5 PP | block 1: 6-9 MS, 10-11 PP | block 2: 12-13 MS, 14-15 PP
struct Case {
    // lostSlices is the number of media slices still missing after parity repair. recoverable
    // holds one flag per block.
    const char* name;
    std::set<int64_t> lost;
    int32_t lostSlices;
    std::vector<bool> recoverable;
};

class Loss : public ::testing::TestWithParam<Case> {};

TEST_P(Loss, Assessed) {
    const Case& c = GetParam();
    StreamConfig cfg;
    cfg.fecMediaPerBlock = 4;
    cfg.fecParity = 2;
    StreamSimulator sim(cfg);
    // 10 × 1408 - 7 bytes makes 10 slices with 7 bytes of padding, in blocks of 4, 4 and 2 media.
    sim.sendFrame(patternBytes(10 * 1408 - 7, 1), 0, 0);
    const FrameLoss loss = assessLoss(sim.sentFrames()[0], c.lost);
    EXPECT_EQ(loss.totalSlices, 10);
    EXPECT_EQ(loss.lostSlices, c.lostSlices);
    // anyLoss is set by any lost datagram, parity included, as in the ParityOnly case.
    EXPECT_EQ(loss.anyLoss, !c.lost.empty());
    ASSERT_EQ(loss.blocks.size(), 3u);
    for (size_t b = 0; b < 3; ++b) {
        EXPECT_EQ(loss.blocks[b].recoverable, c.recoverable[b]) << b;
    }
}

// ThreeInBlock1 loses three of block 1, one more than its 2 parity can repair, so its lost media,
// 6 and 8, give 2. A block losing at most 2 is repaired and adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Patterns, Loss,
    ::testing::Values(Case{"None", {}, 0, {true, true, true}},
                      Case{"OneMedia", {2}, 0, {true, true, true}},
                      Case{"TwoPerBlock", {0, 5, 6, 7, 12, 15}, 0, {true, true, true}},
                      Case{"ThreeInBlock1", {6, 8, 11}, 2, {true, false, true}},
                      Case{"WholeLastBlock", {12, 13, 14, 15}, 2, {true, true, false}},
                      Case{"ParityOnly", {4, 5, 10, 11}, 0, {true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LossZeroed, LostUnitsOfUnrecoverableBlocksAreZeros) {
    StreamConfig cfg;
    cfg.fecMediaPerBlock = 4;
    cfg.fecParity = 1;
    StreamSimulator sim(cfg);
    // 6 slices with 100 bytes of padding, in blocks of 4 + 1 and 2 + 1.
    const auto frame = patternBytes(6 * 1408 - 100, 2);
    sim.sendFrame(frame, 0, 0);
    // block 0: 0-3 MS, 4 PP; block 1: 5-6 MS, 7 PP. Lose 1 and 3 (block 0 beyond repair), 5.
    const SentFrame& sent = sim.sentFrames()[0];
    const FrameLoss loss = assessLoss(sent, {1, 3, 5});
    // Block 0 loses two against one parity, so slices 1 and 3 stay lost. Seq 5 alone is repaired.
    EXPECT_EQ(loss.lostSlices, 2);
    const auto out = withLostUnitsZeroed(sent, loss);
    // The output has the padding trimmed, back to the frame's length.
    ASSERT_EQ(out.size(), frame.size());
    for (size_t i = 0; i < out.size(); ++i) {
        // Byte offset over 1408 gives the slice index. Byte 2000, for example, is in slice 1 and
        // must read zero.
        const size_t unit = i / 1408;
        ASSERT_EQ(out[i], (unit == 1 || unit == 3) ? 0 : frame[i]) << i;
    }
}

TEST(LossNoFec, EveryLostDatagramIsALostSlice) {
    StreamConfig cfg;
    cfg.noFecDatagramSize = 1000;
    cfg.firstSeq = 50;
    StreamSimulator sim(cfg);
    // Numbers 50 to 55 are used.
    sim.sendFrame(patternBytes(5000, 3), 0, 0);  // 936 + 4 * 1000 + 64: 6 datagrams
    const SentFrame& sent = sim.sentFrames()[0];
    EXPECT_EQ(sent.tms, 6);
    // 56 is outside the frame and is ignored, leaving 51 and 55.
    EXPECT_EQ(assessLoss(sent, {51, 55, 56}).lostSlices, 2);
    // 49 and 56 both fall outside 50 to 55, so the frame is untouched.
    EXPECT_TRUE(assessLoss(sent, {49, 56}).intact());
}

}  // namespace
}  // namespace tamor::sim
