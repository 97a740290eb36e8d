/*
 * Tests Reed-Solomon erasure coding over a window of k data shards followed by m parity shards,
 * all of one length and stored back to back. pf_rs_encode needs no context and fills the parity
 * from the data, while pf_rs_decode uses a context made by pf_rs_prepare in SetUp and released in
 * TearDown. It also takes a slot map where -1 marks a lost shard and 1 a present one. The tests
 * check the parity against isa-l's Cauchy matrix, recover random loss patterns, confirm that
 * refused calls leave the window untouched, and cover the case with no parity.
 */
#include <isa-l/erasure_code.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "streamrecv_pf/streamrecv_pf.h"

namespace {

class PfRsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(pf_rs_prepare(&ctx_), 0); }
    void TearDown() override { EXPECT_EQ(pf_rs_destroy(ctx_), 0); }

    // A window of k+m shards with random data shards and encoded parity.
    std::vector<uint8_t> encodedWindow(int32_t k, int32_t m, int32_t shardLength) {
        // Data fills the first k * shardLength bytes and the parity area starts zeroed for encode
        // to fill; k = 5, m = 3, shardLength = 7 gives 56 bytes with data in the first 35.
        std::vector<uint8_t> window(static_cast<size_t>((k + m) * shardLength));
        std::uniform_int_distribution<int> byte(0, 255);
        for (size_t i = 0; i < static_cast<size_t>(k * shardLength); ++i) {
            window[i] = static_cast<uint8_t>(byte(rng_));
        }
        // EXPECT rather than ASSERT, since gtest's ASSERT macros work only in functions returning
        // void.
        EXPECT_EQ(pf_rs_encode(k, m, window.data(), static_cast<int32_t>(window.size())), 0);
        return window;
    }

    pf_rs_context* ctx_ = nullptr;
    // A fixed seed makes every run draw the same shards and loss patterns, so a failing round can
    // be reproduced.
    std::mt19937 rng_{20261214};
};

TEST_F(PfRsTest, ParityIsCauchyRowKPlusIOfTheDataShards) {
    const int32_t k = 5, m = 3, len = 7;
    std::vector<uint8_t> window = encodedWindow(k, m, len);
    // The matrix is stored row-major with k coefficients per row; row k + i, column j sits at (k +
    // i) * k + j, so k = 5, i = 0, j = 2 gives 27.
    std::vector<uint8_t> matrix((k + m) * k);
    gf_gen_cauchy1_matrix(matrix.data(), k + m, k);
    for (int32_t i = 0; i < m; ++i) {
        for (int32_t b = 0; b < len; ++b) {
            uint8_t expected = 0;
            for (int32_t j = 0; j < k; ++j) {
                // Addition in GF(2^8) is XOR, so the sum of products builds up with ^=.
                expected ^= gf_mul(matrix[(k + i) * k + j], window[j * len + b]);
            }
            EXPECT_EQ(window[(k + i) * len + b], expected) << "parity " << i << " byte " << b;
        }
    }
}

// Random (k, m, shard length, loss pattern): up to m losses come back exactly; more are refused
// with the window left as it was.
TEST_F(PfRsTest, RecoversUpToMLossesAndRefusesMore) {
    std::uniform_int_distribution<int32_t> pickK(1, 40), pickM(0, 12), pickLen(1, 80);
    for (int round = 0; round < 400; ++round) {
        int32_t k = pickK(rng_), m = pickM(rng_), len = pickLen(rng_);
        if (round % 50 == 0) {
            // 200 + 55 = 255 is the largest shard count accepted, since 256 is refused below; it
            // runs in rounds 0, 50, …, 350.
            k = 200, m = 55;  // the largest code
        }
        const std::vector<uint8_t> original = encodedWindow(k, m, len);
        std::vector<int32_t> order(k + m);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng_);
        const int32_t lost =
            std::uniform_int_distribution<int32_t>(0, std::min(k + m, m + 2))(rng_);
        std::vector<int32_t> slotMap(k + m, 1);
        std::vector<uint8_t> window = original;
        for (int32_t i = 0; i < lost; ++i) {
            slotMap[order[i]] = -1;
            // Lost shards are filled with 0xA5 rather than left intact, so decode must rebuild
            // them instead of finding the old bytes.
            std::fill_n(window.begin() + order[i] * len, len, 0xA5);
        }
        // The damaged copy lets a refused decode be checked for writing nothing.
        const std::vector<uint8_t> damaged = window;
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << " k=" << k << " m=" << m << " lost=" << lost);
        int32_t r = pf_rs_decode(ctx_, k, m, window.data(), static_cast<int32_t>(window.size()),
                                 slotMap.data());
        if (lost <= m) {
            ASSERT_EQ(r, 0) << pf_rs_get_last_error_msg(ctx_);
            ASSERT_EQ(window, original);
        } else {
            ASSERT_EQ(r, PF_RS_TOO_MANY_LOSSES);
            ASSERT_EQ(window, damaged);
            ASSERT_NE(pf_rs_get_last_error_msg(ctx_), nullptr);
        }
    }
}

TEST_F(PfRsTest, DropEachPositionAlone) {
    // With one loss each, all 14 positions, data and parity alike, are dropped in turn.
    const int32_t k = 10, m = 4, len = 1408;
    const std::vector<uint8_t> original = encodedWindow(k, m, len);
    for (int32_t i = 0; i < k + m; ++i) {
        std::vector<uint8_t> window = original;
        std::fill_n(window.begin() + i * len, len, 0);
        std::vector<int32_t> slotMap(k + m, 1);
        slotMap[i] = -1;
        ASSERT_EQ(pf_rs_decode(ctx_, k, m, window.data(), (k + m) * len, slotMap.data()), 0);
        EXPECT_EQ(window, original) << "position " << i;
    }
}

struct InvalidCase {
    const char* what;
    int32_t k, m, size;
    int32_t badSlotValue;  // written into slot 0 when not 1
};

TEST_F(PfRsTest, RefusesInvalidArgumentsUntouched) {
    // 200 + 56 with size 256 keeps the size divisible, so only the shard count is wrong; 21 is not
    // a multiple of 3 + 2 shards.
    const InvalidCase cases[] = {
        {"k zero", 0, 2, 20, 1},
        {"m negative", 3, -1, 20, 1},
        {"k+m above 255", 200, 56, 256, 1},
        {"size not divisible", 3, 2, 21, 1},
        {"size zero", 3, 2, 0, 1},
        {"size negative", 3, 2, -5, 1},
        {"slot value 0", 3, 2, 20, 0},
        {"slot value 2", 3, 2, 20, 2},
    };
    for (const InvalidCase& c : cases) {
        std::vector<uint8_t> window(512, 0x5A);
        std::vector<int32_t> slotMap(256, 1);
        slotMap[0] = c.badSlotValue;
        // Slot 1 marks a loss, so a decode that went ahead would have a shard to rebuild and would
        // write into the 0x5A window.
        slotMap[1] = -1;
        EXPECT_EQ(pf_rs_decode(ctx_, c.k, c.m, window.data(), c.size, slotMap.data()),
                  PF_RS_INVALID_ARGUMENT)
            << c.what;
        EXPECT_TRUE(std::all_of(window.begin(), window.end(), [](uint8_t b) { return b == 0x5A; }))
            << c.what;
        EXPECT_NE(pf_rs_get_last_error_msg(ctx_), nullptr) << c.what;
        // Encode takes no slot map, so the bad slot-value cases do not apply to it.
        if (c.badSlotValue == 1) {
            EXPECT_EQ(pf_rs_encode(c.k, c.m, window.data(), c.size), PF_RS_INVALID_ARGUMENT)
                << c.what;
        }
    }
    std::vector<uint8_t> window(20);
    std::vector<int32_t> slotMap(5, 1);
    EXPECT_EQ(pf_rs_decode(ctx_, 3, 2, nullptr, 20, slotMap.data()), PF_RS_INVALID_ARGUMENT);
    EXPECT_EQ(pf_rs_decode(ctx_, 3, 2, window.data(), 20, nullptr), PF_RS_INVALID_ARGUMENT);
    EXPECT_EQ(pf_rs_decode(nullptr, 3, 2, window.data(), 20, slotMap.data()),
              PF_RS_INVALID_ARGUMENT);
    // The error message is available even without a context.
    EXPECT_NE(pf_rs_get_last_error_msg(nullptr), nullptr);
    EXPECT_EQ(pf_rs_encode(3, 2, nullptr, 20), PF_RS_INVALID_ARGUMENT);
}

TEST_F(PfRsTest, NoParityAndNoLossIsANoOp) {
    std::vector<uint8_t> window(12, 7);
    std::vector<int32_t> slotMap(4, 1);
    // With m = 0 there is no parity to write, and decode with no loss leaves the 12 bytes as they
    // were.
    EXPECT_EQ(pf_rs_encode(4, 0, window.data(), 12), 0);
    EXPECT_EQ(pf_rs_decode(ctx_, 4, 0, window.data(), 12, slotMap.data()), 0);
    EXPECT_EQ(window, std::vector<uint8_t>(12, 7));
    slotMap[2] = -1;
    // A single loss with no parity already exceeds m.
    EXPECT_EQ(pf_rs_decode(ctx_, 4, 0, window.data(), 12, slotMap.data()), PF_RS_TOO_MANY_LOSSES);
}

TEST(PfRsSetup, PrepareAndSetupSucceed) {
    EXPECT_EQ(pf_rs_setup(), 0);
    // A null out-pointer is refused, while destroying a null context succeeds.
    EXPECT_EQ(pf_rs_prepare(nullptr), PF_RS_INVALID_ARGUMENT);
    EXPECT_EQ(pf_rs_destroy(nullptr), 0);
}

}  // namespace
