#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fec/chain_fixture.h"

namespace tamor::fectest {
namespace {

struct Impaired {
    std::vector<WirePacket> arrival;  // what the analyser numbers, in order
    size_t tailStart = 0;             // first packet of the clean tail in `arrival`
};

// Loss (single and bursts), duplicates and reordering on the stream's first part; the last
// `tailFrames` frames arrive untouched.
Impaired impair(const FecStreamBuilder& stream, size_t tailPackets, std::mt19937& rng) {
    const std::vector<WirePacket>& sent = stream.packets();
    const size_t head = sent.size() - tailPackets;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double lossRate = u(rng) * 0.15;
    const double dupRate = u(rng) * 0.05;
    const double swapRate = u(rng) * 0.08;
    Impaired out;
    for (size_t i = 0; i < head; ++i) {
        if (u(rng) < 0.01) {
            i += std::uniform_int_distribution<size_t>(1, 25)(rng);  // burst
            continue;
        }
        if (u(rng) < lossRate) {
            continue;
        }
        out.arrival.push_back(sent[i]);
        if (u(rng) < dupRate) {
            out.arrival.push_back(sent[i]);
        }
    }
    for (size_t i = 0; i + 1 < out.arrival.size(); ++i) {
        if (u(rng) < swapRate) {
            const size_t j = std::min(out.arrival.size() - 1,
                                      i + std::uniform_int_distribution<size_t>(1, 4)(rng));
            std::swap(out.arrival[i], out.arrival[j]);
        }
    }
    out.tailStart = out.arrival.size();
    out.arrival.insert(out.arrival.end(), sent.end() - static_cast<ptrdiff_t>(tailPackets),
                       sent.end());
    return out;
}

// The order in which packet indices reach the checker: two paths (direct and through the
// decryptor) interleave, so indices arrive locally permuted; a few fail decryption, and now and
// then one never arrives at all.
struct Delivery {
    int64_t index;
    bool decryptFailed;
};

std::vector<Delivery> deliveryOrder(const Impaired& imp, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Delivery> order;
    for (size_t i = 0; i < imp.arrival.size(); ++i) {
        const bool head = i < imp.tailStart;
        if (head && u(rng) < 0.003) {
            continue;  // vanished: only parking overflow moves the order past it
        }
        order.push_back({static_cast<int64_t>(i), head && u(rng) < 0.02});
    }
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        if (u(rng) < 0.1) {
            const size_t j =
                std::min(order.size() - 1, i + std::uniform_int_distribution<size_t>(1, 6)(rng));
            std::swap(order[i], order[j]);
        }
    }
    return order;
}

TEST(FecChainProperty, EveryDeliveredFrameIsExactOrCarriesItsLossAndNothingStalls) {
    constexpr int kSeeds = 2000;
    int64_t framesDelivered = 0;
    int64_t framesWithLoss = 0;
    int64_t recovered = 0;
    for (int seed = 0; seed < kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(static_cast<uint32_t>(seed));
        StreamShape shape;
        shape.fbs = std::uniform_int_distribution<int32_t>(5, 16)(rng);
        shape.pp = std::uniform_int_distribution<int32_t>(1, std::min(4, shape.fbs - 1))(rng);
        shape.auth = rng() % 2 == 0;
        shape.firstSeq = rng() % 3 == 0 ? (int64_t{1} << 31) - 40 : 1000;
        FecStreamBuilder stream(shape);
        const int32_t media = shape.fbs - shape.pp;
        std::uniform_int_distribution<int32_t> length(1, 3 * media * stream.unitSize());
        int64_t pts = 1;
        for (int f = 0; f < 8; ++f) {
            stream.addFrame(pts++, length(rng));
        }
        const size_t before = stream.packets().size();
        constexpr int kTailFrames = 4;
        for (int f = 0; f < kTailFrames; ++f) {
            stream.addFrame(pts++, 3 * media * stream.unitSize());
        }
        const size_t tailPackets = stream.packets().size() - before;

        const Impaired imp = impair(stream, tailPackets, rng);
        Chain chain(1, 512'000);  // the audio ring: blocks wrap to its start every few frames
        for (const Delivery& d : deliveryOrder(imp, rng)) {
            const PacketDataInfo p = toPacketData(imp.arrival[d.index], d.index);
            if (d.decryptFailed) {
                chain.checker.decryptFailed(p);
            } else {
                chain.checker.request(p);
            }
            if (rng() % 2 == 0) {
                chain.out.runOneRecovery();  // the recoverer's worker lags behind
            }
        }
        chain.out.runRecoveries();

        expectCleanFramesExact(chain.out, stream);
        std::set<int64_t> seen;
        for (const DeliveredFrame& f : chain.out.delivered) {
            EXPECT_TRUE(seen.insert(f.pts).second) << "pts " << f.pts << " delivered twice";
            EXPECT_LE(f.lost, f.tms);
            framesWithLoss += f.lost > 0 ? 1 : 0;
        }
        framesDelivered += static_cast<int64_t>(chain.out.delivered.size());
        recovered += chain.out.blocksToRecoverer - chain.out.recoveryFailures;
        // Nothing stalls: the clean tail comes out whole, nothing waits anywhere.
        for (int64_t t = pts - kTailFrames; t < pts; ++t) {
            EXPECT_TRUE(seen.count(t) == 1) << "tail frame " << t << " not delivered";
        }
        for (const DeliveredFrame& f : chain.out.delivered) {
            if (f.pts >= pts - kTailFrames) {
                EXPECT_EQ(f.lost, 0) << "tail frame " << f.pts;
            }
        }
        EXPECT_EQ(chain.checker.parkedCount(), 0);
        EXPECT_EQ(chain.out.waitingSlices(), 0u);
        EXPECT_EQ(chain.out.droppedFrames, 0);
        if (HasFailure()) {
            break;
        }
    }
    // The patterns exercised both outcomes.
    EXPECT_GT(framesWithLoss, 0);
    EXPECT_GT(recovered, 0);
    EXPECT_GT(framesDelivered, kSeeds * 8);
}

}  // namespace
}  // namespace tamor::fectest
