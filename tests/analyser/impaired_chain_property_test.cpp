// Random impairments of a FEC camera stream (loss, bursts, duplicates, stale datagrams of frames
// that passed, late parity, reordering) through the stages' cores with the test's clock
// (QuietChain), checked against a model of what each frame must be and when it may leave. A
// packet is taken by the checker only when it is newer than every packet before it; a block
// whose taken packets are as many as its media slices is rebuilt. So a frame whose blocks all
// get that far must reach the restorer exact by the datagram that completes it, with the clock
// standing still; any other frame of which a packet was taken leaves with a record of exactly
// the media slices that cannot be rebuilt, at the latest once the bound of the first packet
// of a later frame ran out.
//
// TAMOR_CHAIN_SEEDS sets the number of seeds (a few hundred by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "rxlib/utils/frame_wake_gate.h"
#include "tests/analyser/quiet_chain.h"
#include "tests/soak/call_watchdog.h"
#include "testsupport/media_samples.h"
#include "testsupport/seeded_random.h"
#include "testsupport/sparse_fec_stream.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

constexpr int kFrames = 14;
constexpr int kCleanTail = 2;
constexpr int64_t kBound = FrameWakeGate::kQuietBoundNs;

int seeds() {
    const char* text = std::getenv("TAMOR_CHAIN_SEEDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 300;
}

// Over the whole byte of the rollover count, which the receiver reads signed; often a stream
// crosses to the next count somewhere inside, from 127 to 128 (-128) and from 255 (-1) to 0
// among them.
int64_t firstSeqOf(sim::SeededRandom& rng) {
    const uint64_t pick = rng.below(10);
    const int64_t count = pick == 0 ? 127 : pick == 1 ? 255 : static_cast<int64_t>(rng.below(256));
    const int64_t intoCount = rng.chance(0.4)
                                  ? sim::kSeqRollover - 1 - static_cast<int64_t>(rng.below(400))
                                  : static_cast<int64_t>(rng.below(1000));
    return count * sim::kSeqRollover + intoCount;
}

struct Stream {
    std::vector<sim::Datagram> sent;
    std::vector<sim::SentFrame> frames;
    std::vector<std::vector<uint8_t>> bytes;
};

Stream sendFrames(const sim::StreamConfig& config, sim::SeededRandom& rng) {
    sim::StreamSimulator camera(config);
    Stream s;
    const int32_t unit = config.unitSize();
    for (int f = 0; f < kFrames; ++f) {
        const auto slices = static_cast<int32_t>(1 + rng.below(3 * config.fecMediaPerBlock));
        const auto size =
            static_cast<size_t>(slices * unit - static_cast<int32_t>(rng.below(unit)));
        s.bytes.push_back(sim::patternBytes(size, static_cast<uint32_t>(f + 7)));
        for (sim::Datagram& d : camera.sendFrame(s.bytes.back(), 1000 * (f + 1), f)) {
            s.sent.push_back(std::move(d));
        }
    }
    s.frames = camera.sentFrames();
    return s;
}

// The order in which the sent datagrams (by their index in Stream::sent) arrive. The first
// frame and the last kCleanTail frames come untouched, in order.
std::vector<size_t> impair(const Stream& s, sim::SeededRandom& rng) {
    const size_t head = static_cast<size_t>(s.frames.front().packetCount);
    const size_t tail = s.sent.size() - [&] {
        size_t n = 0;
        for (int f = kFrames - kCleanTail; f < kFrames; ++f) {
            n += static_cast<size_t>(s.frames[f].packetCount);
        }
        return n;
    }();
    const double loss = rng.unit() * 0.2;
    const double burst = rng.unit() * 0.03;
    const double duplicate = rng.unit() * 0.06;
    const double stale = rng.unit() * 0.06;
    const double lateParity = rng.unit() * 0.3;
    const double swap = rng.unit() * 0.06;
    std::vector<size_t> order;
    std::multimap<size_t, size_t> delayed;  // due position in `order` -> datagram
    for (size_t i = 0; i < s.sent.size(); ++i) {
        for (auto it = delayed.begin(); it != delayed.end() && it->first <= order.size();) {
            order.push_back(it->second);
            it = delayed.erase(it);
        }
        if (i < head || i >= tail) {
            order.push_back(i);
            continue;
        }
        if (rng.chance(burst)) {
            i = std::min(i + rng.below(14), tail - 1);
            continue;
        }
        if (rng.chance(loss)) {
            continue;
        }
        if (s.sent[i].parity && rng.chance(lateParity)) {
            delayed.emplace(order.size() + 1 + rng.below(25), i);
            continue;
        }
        order.push_back(i);
        if (rng.chance(duplicate)) {
            delayed.emplace(order.size() + rng.below(4), i);
        }
        if (rng.chance(stale)) {
            order.push_back(i - std::min<size_t>(i, 1 + rng.below(40)));
        }
        if (order.size() >= 2 && rng.chance(swap)) {
            std::swap(order[order.size() - 1], order[order.size() - 2]);
        }
    }
    for (const auto& [due, i] : delayed) {
        order.push_back(i);
    }
    return order;
}

// What a frame must be, from the datagrams the checker takes.
struct Expected {
    bool taken = false;     // a packet of it was taken: it reaches the restorer
    int32_t lost = 0;       // media slices that cannot be rebuilt
    size_t completing = 0;  // rebuildable: the arrival by which it must have left
    size_t nextFrame = 0;   // else: arrival of the first taken packet of a later frame
    bool hasNext = false;
};

std::vector<Expected> model(const Stream& s, const std::vector<size_t>& order) {
    std::vector<Expected> frames(s.frames.size());
    // Taken positions of every block, by frame and block.
    std::vector<std::vector<std::set<int32_t>>> taken(s.frames.size());
    std::vector<std::vector<size_t>> blockDone(s.frames.size());
    for (size_t f = 0; f < s.frames.size(); ++f) {
        taken[f].resize(s.frames[f].blocks.size());
        blockDone[f].assign(s.frames[f].blocks.size(), SIZE_MAX);
    }
    int64_t newest = -1;
    for (size_t a = 0; a < order.size(); ++a) {
        const sim::Datagram& d = s.sent[order[a]];
        if (d.fullSeq <= newest) {
            continue;
        }
        newest = d.fullSeq;
        const auto f = static_cast<size_t>(d.frameIndex);
        const auto b = static_cast<size_t>(d.block);
        for (size_t g = 0; g < f; ++g) {
            if (frames[g].taken && !frames[g].hasNext) {
                frames[g].hasNext = true;
                frames[g].nextFrame = a;
            }
        }
        frames[f].taken = true;
        taken[f][b].insert(d.position);
        if (static_cast<int32_t>(taken[f][b].size()) == s.frames[f].blocks[b].mediaCount) {
            blockDone[f][b] = a;
        }
    }
    for (size_t f = 0; f < s.frames.size(); ++f) {
        Expected& e = frames[f];
        for (size_t b = 0; b < taken[f].size(); ++b) {
            const int32_t media = s.frames[f].blocks[b].mediaCount;
            if (blockDone[f][b] == SIZE_MAX) {
                const auto arrived = static_cast<int32_t>(std::count_if(
                    taken[f][b].begin(), taken[f][b].end(), [&](int32_t p) { return p < media; }));
                e.lost += media - arrived;
            } else {
                e.completing = std::max(e.completing, blockDone[f][b]);
            }
        }
        e.lost = std::min(e.lost, s.frames[f].tms);
    }
    return frames;
}

// After arrival a (at the chain's clock, arrival times in `at`), every frame that must have
// left has, and no frame left twice or out of order.
::testing::AssertionResult leftInTime(const test::QuietChain& chain, const Stream& s,
                                      const std::vector<Expected>& expected,
                                      const std::vector<int64_t>& at, size_t a) {
    std::set<int64_t> left;
    int64_t before = 0;
    for (const fectest::DeliveredFrame& f : chain.out().delivered) {
        if (f.pts <= before) {
            return ::testing::AssertionFailure() << "pts " << f.pts << " after pts " << before;
        }
        before = f.pts;
        left.insert(f.pts);
    }
    for (size_t f = 0; f < expected.size(); ++f) {
        const Expected& e = expected[f];
        const bool due = e.taken && (e.lost == 0 ? e.completing <= a
                                                 : e.hasNext && e.nextFrame <= a &&
                                                       chain.now() >= at[e.nextFrame] + kBound);
        if (due && left.count(s.frames[f].pts) == 0) {
            return ::testing::AssertionFailure()
                   << "frame " << f << (e.lost == 0 ? " (rebuildable)" : " (with loss)")
                   << " still waits after arrival " << a << " at " << chain.now() << " ns";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(ImpairedChainProperty, EachFrameLeavesExactOrWithItsExactRecordAndInTime) {
    soak::CallWatchdog watchdog(std::chrono::seconds(120));
    const int n = seeds();
    int64_t rebuildable = 0;
    int64_t withLoss = 0;
    for (int seed = 0; seed < n; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto guard = watchdog.watch(0, "a seed of the impaired chain");
        sim::SeededRandom rng(static_cast<uint64_t>(seed) * 7919 + 1);
        sim::StreamConfig config = sim::sparseFecConfig(rng.chance(0.5));
        const int32_t mediaPerBlock[] = {1, 2, 3, 5, 8, 10, 20};
        config.fecMediaPerBlock = mediaPerBlock[rng.below(7)];
        config.fecParity = static_cast<int32_t>(1 + rng.below(4));
        config.firstSeq = firstSeqOf(rng);
        const Stream s = sendFrames(config, rng);
        const std::vector<size_t> order = impair(s, rng);
        const std::vector<Expected> expected = model(s, order);

        test::QuietChain chain(config);
        std::vector<int64_t> at;
        int64_t now = 0;
        for (size_t a = 0; a < order.size(); ++a) {
            const uint64_t step = rng.below(100);
            now += step < 70   ? static_cast<int64_t>(rng.below(200'000))
                   : step < 97 ? static_cast<int64_t>(rng.below(3'000'000))
                               : kBound + static_cast<int64_t>(rng.below(kBound));
            chain.advanceTo(now);
            at.push_back(now);
            chain.receive(s.sent[order[a]]);
            ASSERT_TRUE(leftInTime(chain, s, expected, at, a));
        }
        chain.advanceTo(now + 2 * kBound);
        ASSERT_TRUE(leftInTime(chain, s, expected, at, order.size()));

        std::map<int64_t, const fectest::DeliveredFrame*> left;
        for (const fectest::DeliveredFrame& f : chain.out().delivered) {
            left[f.pts] = &f;
        }
        for (size_t f = 0; f < expected.size(); ++f) {
            const auto it = left.find(s.frames[f].pts);
            ASSERT_EQ(it != left.end(), expected[f].taken) << "frame " << f;
            if (it == left.end()) {
                continue;
            }
            EXPECT_EQ(it->second->lost, expected[f].lost) << "frame " << f;
            if (expected[f].lost == 0) {
                ++rebuildable;
                EXPECT_EQ(it->second->bytes, s.bytes[f]) << "frame " << f;
            } else {
                ++withLoss;
            }
        }
        if (HasFailure()) {
            break;
        }
    }
    // Both outcomes were exercised.
    EXPECT_GT(rebuildable, n * kCleanTail);
    EXPECT_GT(withLoss, 0);
}

}  // namespace
}  // namespace tamor
