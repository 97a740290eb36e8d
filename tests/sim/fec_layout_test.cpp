// FEC blocks as laid on the wire: the parity rebuilds any lost shard with the platform decoder,
// and a frame's slices, blocks and padding add up.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "streamrecv_pf/streamrecv_pf.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"

namespace tamor::sim {
namespace {

using Bytes = std::vector<uint8_t>;

class FecLayout : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(pf_rs_prepare(&ctx_), 0); }
    void TearDown() override { pf_rs_destroy(ctx_); }

    // The payloads of one block back to back, as the receiver lays them out.
    static Bytes window(const std::vector<Datagram>& out, int32_t block) {
        Bytes w;
        for (const Datagram& d : out) {
            if (d.block == block) {
                w.insert(w.end(), d.bytes.begin() + 64, d.bytes.end());
            }
        }
        return w;
    }

    // Loses the given positions (zeroed, slot -1) and decodes; true when the window came back.
    bool rebuilds(const Bytes& original, int32_t k, int32_t m, const std::vector<int32_t>& lost) {
        Bytes w = original;
        const size_t unit = w.size() / static_cast<size_t>(k + m);
        std::vector<int32_t> slots(static_cast<size_t>(k + m), 1);
        for (int32_t pos : lost) {
            slots[static_cast<size_t>(pos)] = -1;
            std::fill(w.begin() + pos * unit, w.begin() + (pos + 1) * unit, 0);
        }
        const int32_t rc =
            pf_rs_decode(ctx_, k, m, w.data(), static_cast<int32_t>(w.size()), slots.data());
        return rc == 0 && w == original;
    }

    pf_rs_context* ctx_ = nullptr;
};

// Block of 5 media slices and 2 parity packets: every single loss and every pair rebuilds.
TEST_F(FecLayout, ParityRebuildsEveryLossUpToParityCount) {
    StreamConfig c;
    c.fecMediaPerBlock = 5;
    c.fecParity = 2;
    StreamSimulator sim(c);
    const auto out = sim.sendFrame(patternBytes(5 * 1408, 11), 0, 0);
    ASSERT_EQ(out.size(), 7u);
    const Bytes w = window(out, 0);
    for (int32_t a = 0; a < 7; ++a) {
        EXPECT_TRUE(rebuilds(w, 5, 2, {a})) << "lost " << a;
        for (int32_t b = a + 1; b < 7; ++b) {
            EXPECT_TRUE(rebuilds(w, 5, 2, {a, b})) << "lost " << a << "," << b;
        }
    }
    EXPECT_FALSE(rebuilds(w, 5, 2, {0, 1, 2}));
}

// With authentication each unit is 1376 bytes; parity is made over the plain units, so a
// receiver that has checked and decrypted every packet can rebuild the block.
TEST_F(FecLayout, AuthenticatedUnitsAreSmaller) {
    StreamConfig c;
    c.fecMediaPerBlock = 3;
    c.fecParity = 1;
    c.authKey = Bytes(32, 1);
    StreamSimulator sim(c);
    const Bytes frame = patternBytes(3 * 1376 - 10, 12);
    const auto out = sim.sendFrame(frame, 0, 0);
    ASSERT_EQ(out.size(), 4u);
    Bytes w;
    for (const Datagram& d : out) {
        ASSERT_EQ(d.bytes.size(), 64u + 1376u + 32u);
        w.insert(w.end(), d.bytes.begin() + 64, d.bytes.end() - 32);  // tag off
    }
    EXPECT_TRUE(rebuilds(w, 3, 1, {1}));
    EXPECT_EQ(sim.sentFrames()[0].padding, 10);
}

struct Split {
    const char* name;
    size_t frameBytes;
    int32_t perBlock;
    int32_t parity;
    int32_t tms;
    int32_t padding;
    std::vector<int32_t> mediaPerBlock;
};

class FecSplit : public ::testing::TestWithParam<Split> {};

TEST_P(FecSplit, SlicesBlocksAndPadding) {
    const Split& s = GetParam();
    StreamConfig c;
    c.fecMediaPerBlock = s.perBlock;
    c.fecParity = s.parity;
    c.firstSeq = 1000;
    StreamSimulator sim(c);
    const Bytes frame = patternBytes(s.frameBytes, 3);
    const auto out = sim.sendFrame(frame, 0, 0);
    const SentFrame& sent = sim.sentFrames().at(0);
    EXPECT_EQ(sent.tms, s.tms);
    EXPECT_EQ(sent.padding, s.padding);
    ASSERT_EQ(sent.blocks.size(), s.mediaPerBlock.size());
    Bytes media;
    int64_t seq = 1000;
    for (size_t b = 0; b < sent.blocks.size(); ++b) {
        EXPECT_EQ(sent.blocks[b].firstSeq, seq);
        EXPECT_EQ(sent.blocks[b].mediaCount, s.mediaPerBlock[b]);
        seq += s.mediaPerBlock[b] + s.parity;
    }
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].fullSeq, 1000 + static_cast<int64_t>(i));
        EXPECT_EQ(out[i].bytes[6] == 0xF0, out[i].parity);
        if (!out[i].parity) {
            media.insert(media.end(), out[i].bytes.begin() + 64, out[i].bytes.end());
        }
    }
    // Slices joined, less the padding, are the frame; the padding is zeros.
    ASSERT_EQ(media.size(), frame.size() + static_cast<size_t>(s.padding));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), media.begin()));
    EXPECT_TRUE(std::all_of(media.begin() + static_cast<std::ptrdiff_t>(frame.size()), media.end(),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(sim.nextSeq(), seq);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FecSplit,
    ::testing::Values(Split{"OneUnit", 1408, 4, 2, 1, 0, {1}},
                      Split{"Empty", 0, 4, 2, 1, 1408, {1}},
                      Split{"ShortLastBlock", 10 * 1408 - 5, 4, 2, 10, 5, {4, 4, 2}},
                      Split{"NoParity", 8 * 1408, 4, 0, 8, 0, {4, 4}},
                      Split{"Largest", 300 * 1408, 200, 55, 300, 0, {200, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamor::sim
