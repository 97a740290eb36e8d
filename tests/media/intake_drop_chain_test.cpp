// The analysis, the in-order checker and the restorer chained on the test's thread, as their
// workers run them: units the analysis drops for want of room while the restorer has not caught
// up reach the host as slices lost in the next delivered unit's record, never silently.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rxlib/analyser/packet_analysis.h"
#include "rxlib/fec/in_order_checker.h"
#include "rxlib/logging/logging.h"
#include "rxlib/media/frame_restorer.h"
#include "tests/analyser/analyser_test_support.h"
#include "tests/media/media_test_support.h"
#include "testsupport/media_samples.h"

namespace tamor::test {
namespace {

// Holds what the analysis hands on while the restorer "has no CPU", so its copies keep their
// room in the store; then lets it through the checker to the restorer.
struct StalledChain : QuietAnalysisOutput, CheckOutput {
    void handOn(PacketAnalysis::Route, const PacketDataInfo& p) override { held.push_back(p); }
    void dropped(PacketAnalysis::Drop, const PacketDataInfo&) override { ++intakeDrops; }
    void refused(const PacketDataInfo& p) override { checker->decryptFailed(p); }

    void restore(const MediaSliceInfo& slice, int32_t lost) override {
        restorer->request(slice, lost);
    }
    void recover(const FecBlockInfo&) override {}
    void blockHandedOn(bool) override {}
    void heavyLoss() override {}
    void dropped(DropReason, const PacketDataInfo&) override {}
    void indicesSkipped(int64_t, int64_t) override {}

    void catchUp() {
        for (const PacketDataInfo& p : held) {
            checker->request(p);
        }
        held.clear();
    }

    InOrderChecker* checker = nullptr;
    FrameRestorer* restorer = nullptr;
    std::vector<PacketDataInfo> held;
    int intakeDrops = 0;
};

TEST(IntakeDropChain, UnitsDroppedForWantOfRoomCountInTheNextDeliveredUnitsRecord) {
    constexpr int32_t PACKETS = 3;  // per unit, 100 payload bytes each
    Logging logging{std::make_shared<CapturePrinter>()};
    FakeRxInformation rx;
    auto delivered = std::make_shared<RecordingCallback>();
    FrameRestorer restorer(StreamKind::Metadata, "RD-test", rx, logging.getLogger("RD-test"), 0);
    restorer.start(1, delivered, RestoreCallback::noop(), nullptr);
    StalledChain chain;
    Buffer ring = Buffer::create(1 << 16);
    InOrderChecker checker(StreamKind::Metadata, ring, chain);
    // Room for a unit and a half: the second unit is cut after its first packet, the third
    // finds no room at all.
    PacketAnalysis analysis(StreamKind::Metadata, 450, chain);
    chain.checker = &checker;
    chain.restorer = &restorer;

    std::vector<Bytes> units;
    auto send = [&](int64_t unit) {
        sim::HeaderFields h = frameHeader(unit * PACKETS, sim::kPtypeMeta);
        h.tms = PACKETS;
        h.pts = unit * 10;
        units.emplace_back();
        for (int32_t k = 0; k < PACKETS; ++k) {
            const Bytes payload = sim::patternBytes(100, static_cast<uint32_t>(unit * 7 + k));
            units.back().insert(units.back().end(), payload.begin(), payload.end());
            Bytes datagram;
            if (k == 0) {
                const auto header = sim::encodeHeader(h);
                datagram.assign(header.begin(), header.end());
            }
            datagram.insert(datagram.end(), payload.begin(), payload.end());
            analysis.analyse(packetOf(datagram));
        }
    };
    for (int64_t unit = 0; unit < 3; ++unit) {
        send(unit);
    }
    EXPECT_EQ(chain.intakeDrops, 2 + PACKETS);
    chain.catchUp();
    send(3);
    chain.catchUp();

    const auto got = delivered->deliveries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].pts, 0);
    EXPECT_EQ(got[0].bytes, units[0]);
    EXPECT_FALSE(got[0].lost);
    EXPECT_EQ(got[1].pts, 30);
    EXPECT_EQ(got[1].bytes, units[3]);
    ASSERT_TRUE(got[1].lost);
    // Its own three slices plus the two dropped units' six.
    EXPECT_EQ(got[1].lost->totalSlices, 3 * PACKETS);
    EXPECT_EQ(got[1].lost->lostSlices, 2 * PACKETS);
}

}  // namespace
}  // namespace tamor::test
