// The analysis in front of the real in-order checker: late and repeated packets are passed on
// with their own sequence numbers and the checker drops them, so frames stay byte-exact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rxlib/analyser/packet_analysis.h"
#include "rxlib/data/buffer.h"
#include "rxlib/fec/in_order_checker.h"
#include "tests/analyser/analyser_test_support.h"
#include "tests/fec/recording_chain.h"
#include "testsupport/impairment.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

// Hands what the analysis passes on straight to the checker (no decryption in these streams).
struct ToChecker : test::QuietAnalysisOutput {
    void gap(int64_t lost) override { gaps += lost; }
    void handOn(PacketAnalysis::Route, const PacketDataInfo& p) override {
        checker->request(p);
        chain->runRecoveries();
    }
    void dropped(PacketAnalysis::Drop, const PacketDataInfo&) override { ++drops; }
    void refused(const PacketDataInfo& p) override { checker->decryptFailed(p); }

    InOrderChecker* checker = nullptr;
    fectest::RecordingChain* chain = nullptr;
    int64_t gaps = 0;
    int64_t drops = 0;
};

struct Scenario {
    std::string name;
    int32_t fecMedia;
    uint64_t seed;
    double duplicateRate;
    double reorderRate;
};

TEST(AnalysisAndChecker, RepeatedAndLatePacketsLeaveFramesExact) {
    const std::vector<Scenario> scenarios = {
        {"repeats, FEC", 6, 3, 0.2, 0.0},
        // Frames of one datagram each: a repeated piece without a header carries nothing that
        // tells it from the next piece, so no-FEC frames cut into pieces are left out here.
        {"repeats, no FEC", 0, 4, 0.2, 0.0},
        {"repeats and swaps, FEC", 6, 5, 0.1, 0.05},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        sim::StreamConfig config;
        config.fecMediaPerBlock = s.fecMedia;
        config.fecParity = s.fecMedia > 0 ? 2 : 0;
        config.noFecDatagramSize = 8000;
        config.firstSeq = SequenceNumber::ROLLOVER - 40;
        sim::StreamSimulator camera(config);
        sim::ImpairmentConfig impairment;
        impairment.seed = s.seed;
        impairment.duplicateRate = s.duplicateRate;
        impairment.reorderRate = s.reorderRate;
        sim::Impairment faults(impairment);

        fectest::RecordingChain chain;
        Buffer ring = Buffer::create(4 << 20);
        InOrderChecker checker(StreamKind::Video, ring, chain);
        ToChecker out;
        out.checker = &checker;
        out.chain = &chain;
        PacketAnalysis analysis(StreamKind::Video, 8 << 20, out);

        constexpr int FRAMES = 30;
        for (int i = 0; i < FRAMES; ++i) {
            const auto frame = camera.sendFrame(sim::patternBytes(5000 + 37 * i, i), i, i);
            for (const auto& d : faults.apply(frame))
                analysis.analyse(test::packetOf(d));
        }
        // One more frame so that the last real one is complete.
        for (const auto& d : camera.sendFrame(sim::patternBytes(100, 99), 99, 99)) {
            analysis.analyse(test::packetOf(d));
        }

        const int64_t repeats = static_cast<int64_t>(faults.log().duplicated.size());
        ASSERT_GT(repeats, 0);
        EXPECT_GE(chain.totalDrops(), repeats);  // every repeat dropped by the checker
        int exact = 0;
        for (const auto& f : chain.delivered) {
            if (f.pts == 99)
                continue;
            const auto& sent = camera.sentFrames().at(static_cast<size_t>(f.pts));
            if (f.lost == 0) {
                EXPECT_EQ(f.bytes, sent.data) << "frame " << f.pts;
                ++exact;
            }
        }
        if (s.reorderRate == 0.0) {
            EXPECT_EQ(exact, FRAMES);
            EXPECT_EQ(out.gaps, 0);  // repeats count no gap
        }
    }
}

}  // namespace
}  // namespace tamor
