// The packets the analysis counts as lost (the lost figure of the stream's statistics) for
// streams whose sequence numbers start anywhere on the rollover count's byte or cross from one
// count to the next, through the stages' cores (QuietChain). Whatever the count, every packet
// that never came is counted once, and the crossing counts none.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/analyser/quiet_chain.h"
#include "tests/analyser/rollover_starts.h"
#include "testsupport/media_samples.h"
#include "testsupport/seeded_random.h"
#include "testsupport/sparse_fec_stream.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

struct LossCase {
    const char* name;
    bool fec;  // sparse FEC blocks of 8 + 2 and 7 + 2, else records without FEC
    bool authenticated;
    int frames;
    int dropEvery;        // every dropEvery-th frame is never sent (0: none)
    double datagramLoss;  // and each datagram is lost at this rate
};

// The first and last frames always come whole, so every loss lies between two arrivals.
const LossCase kCases[] = {
    {"FEC, 10 % of the datagrams lost", true, false, 60, 0, 0.1},
    {"FEC, authenticated, 10 % of the datagrams lost", true, true, 60, 0, 0.1},
    {"no FEC, 30 of 300 records never sent", false, false, 300, 10, 0},
    {"no FEC, authenticated, 30 of 300 records never sent", false, true, 300, 10, 0},
};

struct Loss {
    int64_t dropped = 0;  // datagrams that never came
    int64_t counted = 0;  // counted as lost by the analysis
};

Loss sendWithLoss(const LossCase& c, int64_t firstSeq) {
    sim::StreamConfig config = sim::sparseFecConfig(c.authenticated);
    if (!c.fec) {
        // Records of three datagrams: the header's and two pieces.
        config.fecMediaPerBlock = 0;
        config.fecParity = 0;
        config.noFecDatagramSize = 1400;
    }
    config.firstSeq = firstSeq;
    sim::StreamSimulator camera(config);
    test::QuietChain chain(config);
    sim::SeededRandom rng(52);
    Loss loss;
    for (int f = 0; f < c.frames; ++f) {
        const bool inside = f > 0 && f + 1 < c.frames;
        const bool dropFrame = inside && c.dropEvery > 0 && f % c.dropEvery == c.dropEvery / 2;
        const std::vector<uint8_t> bytes = c.fec
                                               ? sim::sparseH264Frame(f, config.unitSize())
                                               : sim::patternBytes(3000, static_cast<uint32_t>(f));
        for (const sim::Datagram& d : camera.sendFrame(bytes, 1000 * (f + 1), f)) {
            if (dropFrame || (inside && rng.chance(c.datagramLoss))) {
                ++loss.dropped;
                continue;
            }
            chain.receive(d);
        }
    }
    // Every stage's bound runs out: whatever still waits is analysed.
    chain.advanceTo(chain.now() + 100 * FrameWakeGate::kQuietBoundNs);
    loss.counted = chain.lostCounted();
    return loss;
}

TEST(LossCount, EveryRolloverCountCountsEachLostPacketOnce) {
    for (const LossCase& c : kCases) {
        for (const test::RolloverStart& start : test::rolloverStarts(400)) {
            SCOPED_TRACE(std::string(c.name) + ", " + start.name);
            const Loss loss = sendWithLoss(c, start.firstSeq);
            EXPECT_GT(loss.dropped, 0);
            EXPECT_EQ(loss.counted, loss.dropped);
        }
    }
}

}  // namespace
}  // namespace tamor
