// A sparse FEC camera stream (frames of 19 datagrams: blocks of 8 + 2 and 7 + 2 packets) through
// the stages' cores on the test's thread (QuietChain). The test's clock stands still, so no
// stage's wait bound ever runs out: a frame that is complete, or that its arrived packets can
// rebuild, must reach the restorer through the wake-ups alone, by the datagram that completes
// it, whatever else of the frame was lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/analyser/quiet_chain.h"
#include "tests/analyser/rollover_starts.h"
#include "testsupport/media_samples.h"
#include "testsupport/sparse_fec_stream.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

constexpr int kFrames = 5;

// A datagram that comes again, or late, after datagram `after` of every frame but the first:
// one of the frame before (a duplicate, its lost last parity sent late) or an earlier one of the
// frame in progress.
struct StaleDatagram {
    const char* name;
    bool ofFrameBefore;
    int32_t datagram;  // in its frame; -1 for the frame's last
    int32_t after;
    // A copy cut short, which the checker refuses (its payload has the wrong size, or it fails
    // verification): one further on goes ahead of the frame's packets behind it.
    bool cutShort = false;
};

// Frames of `slices` media slices, each losing `lost` of its datagrams.
struct FrameShape {
    const char* name;
    int32_t slices;
    std::set<int32_t> lost;
};

// Sends kFrames frames as the shape says, with the stale datagram when there is one, and checks
// each frame at its completing datagram. The stream's sequence numbers start at firstSeq.
void expectEachFrameByItsCompletingDatagram(bool authenticated, const FrameShape& shape,
                                            const StaleDatagram* stale = nullptr,
                                            int64_t firstSeq = 0) {
    sim::StreamConfig config = sim::sparseFecConfig(authenticated);
    config.firstSeq = firstSeq;
    sim::StreamSimulator camera(config);
    test::QuietChain chain(config);
    std::vector<sim::Datagram> before;
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t> bytes =
            sim::patternBytes(shape.slices * config.unitSize() - 100, static_cast<uint32_t>(i));
        const std::vector<sim::Datagram> datagrams = camera.sendFrame(bytes, 1000 * i, i);
        const size_t completing = sim::completingDatagram(camera.sentFrames().back(), shape.lost);
        const auto arrive = [&](size_t k) {
            if (shape.lost.count(static_cast<int32_t>(k)) == 0) {
                chain.receive(datagrams[k]);
            }
            if (stale != nullptr && i > 0 && k == static_cast<size_t>(stale->after)) {
                const std::vector<sim::Datagram>& from = stale->ofFrameBefore ? before : datagrams;
                sim::Datagram d = stale->datagram < 0 ? from.back() : from[stale->datagram];
                if (stale->cutShort) {
                    d.bytes.pop_back();
                }
                chain.receive(d);
            }
        };
        for (size_t k = 0; k <= completing; ++k) {
            arrive(k);
        }
        ASSERT_EQ(chain.out().delivered.size(), static_cast<size_t>(i) + 1)
            << "frame " << i << " waits after its datagram " << completing;
        EXPECT_EQ(chain.out().delivered.back().pts, 1000 * i);
        EXPECT_EQ(chain.out().delivered.back().lost, 0) << "frame " << i;
        EXPECT_EQ(chain.out().delivered.back().bytes, bytes) << "frame " << i;
        // The rest of the frame changes nothing.
        for (size_t k = completing + 1; k < datagrams.size(); ++k) {
            arrive(k);
        }
        ASSERT_EQ(chain.out().delivered.size(), static_cast<size_t>(i) + 1);
        before = datagrams;
    }
}

TEST(SparseLossChain, AFrameReachesTheRestorerByTheDatagramThatCompletesIt) {
    for (const bool authenticated : {false, true}) {
        for (const sim::SparseLossPattern& pattern : sim::rebuildableSparseLosses()) {
            SCOPED_TRACE(std::string(authenticated ? "authenticated, " : "clear, ") + pattern.name);
            expectEachFrameByItsCompletingDatagram(
                authenticated, {pattern.name, sim::kSparseSlices, pattern.lost});
        }
    }
}

// A duplicate, a late parity or an older datagram is dropped by the checker: the frame in
// progress still reaches the restorer by the datagram that completes it. So it does when a
// refused copy of one of its datagrams came ahead of the others, which the checker then takes.
//
//   one block:   | MS0 MS1 MS2 [stale] MS3 .. MS7 | PP0 PP1 |     (parity lost: MS7 completes)
//   two blocks:  | MS0 MS1 MS2 [stale] .. MS7 | PP | MS8 [stale] .. MS14 | PP PP |
const std::vector<FrameShape>& staleShapes() {
    static const std::vector<FrameShape> shapes = {
        {"one block, its parity lost", sim::kSparseMediaPerBlock, {8, 9}},
        {"one block, a media slice and the last parity lost", sim::kSparseMediaPerBlock, {5, 9}},
        {"two blocks, their parity lost", sim::kSparseSlices, {8, 9, 17, 18}},
        {"two blocks, a media slice of the last and its last parity lost",
         sim::kSparseSlices,
         {15, 18}},
    };
    return shapes;
}

const std::vector<StaleDatagram>& staleDatagrams() {
    static const std::vector<StaleDatagram> stales = {
        {"a duplicate of the frame before's first slice", true, 0, 2},
        {"the frame before's last parity, late", true, -1, 2},
        {"the frame before's first parity, late", true, sim::kSparseMediaPerBlock, 2},
        {"a duplicate of the frame's own first slice", false, 0, 2},
        {"the frame's own second slice again, later", false, 1, 3},
        {"a duplicate of the frame before's first slice in the last block", true, 0, 11},
        {"the frame before's last parity, late, in the last block", true, -1, 11},
        {"a slice of the frame's first block in its last block", false, 2, 12},
        {"a copy of a slice further on, cut short", false, 4, 1, true},
        {"a copy of a slice further on in the last block, cut short", false, 13, 10, true},
    };
    return stales;
}

TEST(SparseLossChain, AStaleDatagramLeavesTheFrameInProgressToItsCompletingDatagram) {
    for (const bool authenticated : {false, true}) {
        for (const FrameShape& shape : staleShapes()) {
            for (const StaleDatagram& stale : staleDatagrams()) {
                SCOPED_TRACE(std::string(authenticated ? "authenticated, " : "clear, ") +
                             shape.name + ", " + stale.name);
                expectEachFrameByItsCompletingDatagram(authenticated, shape, &stale);
            }
        }
    }
}

// The same at every rollover count: the first packet is known by its place in the stream, not
// by the sign of its number, and the step from 127 to -128 is one packet on. The crossings come
// inside the third frame's first block (its datagram 2).
TEST(SparseLossChain, EveryRolloverCountLeavesTheFrameInProgressToItsCompletingDatagram) {
    for (const test::RolloverStart& start :
         test::rolloverStarts(2 * static_cast<int64_t>(sim::kSparseDatagrams) + 2)) {
        for (const bool authenticated : {false, true}) {
            for (const FrameShape& shape : staleShapes()) {
                for (const StaleDatagram& stale : staleDatagrams()) {
                    SCOPED_TRACE(start.name + (authenticated ? ", authenticated, " : ", clear, ") +
                                 shape.name + ", " + stale.name);
                    expectEachFrameByItsCompletingDatagram(authenticated, shape, &stale,
                                                           start.firstSeq);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tamor
