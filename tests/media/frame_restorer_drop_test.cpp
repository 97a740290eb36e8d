// Units dropped for a host that is behind, driven synchronously: the host's worker is a queue
// the test runs by hand, at the points where the real one may run meanwhile.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rxlib/logging/logging.h"
#include "rxlib/media/frame_restorer.h"
#include "tests/media/media_test_support.h"
#include "tests/media/queued_host.h"
#include "tests/media/unit_accounts.h"
#include "testsupport/media_samples.h"

namespace tamor::test {
namespace {

constexpr int32_t META = 3;

struct DropCase {
    const char* name;
    // Calls of the backlog probe that still find the host keeping up: 0 drops the unit when
    // the next frame asks for its slot, 1 while the restorer waits for that slot.
    int keepingUpCalls;
};

class FrameRestorerDropTest : public ::testing::TestWithParam<DropCase> {
  protected:
    std::shared_ptr<CapturePrinter> printer_ = std::make_shared<CapturePrinter>();
    Logging logging_{printer_};
    DropReportingRxInformation rx_;
    std::shared_ptr<QueuedHost> host_ = std::make_shared<QueuedHost>();
};

// Two units wait for the host; the next frame drops the older one. The host's worker, which
// skips the cancelled delivery at once, must not begin the newer one before its loss record
// holds the drop.
TEST_P(FrameRestorerDropTest, DropCountsInTheNewerUnitEvenWhenTheHostMovesOnAtOnce) {
    FrameRestorer r(StreamKind::Metadata, "RD-test", rx_, logging_.getLogger("RD-test"), 0);
    r.start(5, host_, host_, nullptr);
    int probeCalls = 0;
    r.setBacklogProbe([&] { return probeCalls++ >= GetParam().keepingUpCalls; });
    rx_.onUndelivered = [this] { host_->startNext(); };

    SliceMaker maker(META, 0);
    for (int64_t pts = 1; pts <= 3; ++pts) {
        for (const auto& slice :
             maker.frame(sim::patternBytes(300, static_cast<uint32_t>(pts)), pts, 100)) {
            r.request(slice, 0);
        }
    }
    host_->runAll();

    EXPECT_EQ(r.undeliveredCount(), 1);
    const auto& seen = host_->seen();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].pts, 2);
    ASSERT_TRUE(seen[0].lost.has_value());
    // Three slices of its own, none lost, and the dropped unit's three in both fields.
    EXPECT_EQ(seen[0].lost->totalSlices, 6);
    EXPECT_EQ(seen[0].lost->lostSlices, 3);
    EXPECT_EQ(seen[0].bytes, sim::patternBytes(300, 2));
    EXPECT_EQ(seen[1].pts, 3);
    EXPECT_FALSE(seen[1].lost.has_value());
}

INSTANTIATE_TEST_SUITE_P(Drops, FrameRestorerDropTest,
                         ::testing::Values(DropCase{"WhenTheNextFrameAsksForTheSlot", 0},
                                           DropCase{"WhileWaitingForTheSlot", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// How far the receivers' workers got with the first live-view unit before the host fell behind.
struct LiveViewCase {
    const char* name;
    int pictureSteps;  // of the video receiver's worker: 1 begins the picture, 2 also ends it
    int focalSteps;    // of the metadata receiver's worker, the same for the focal record
    int64_t undelivered;
};

class LiveViewDropTest : public ::testing::TestWithParam<LiveViewCase> {
  protected:
    std::shared_ptr<CapturePrinter> printer_ = std::make_shared<CapturePrinter>();
    Logging logging_{printer_};
    FakeRxInformation rx_;
    std::shared_ptr<QueuedHost> pictures_ = std::make_shared<QueuedHost>();
    std::shared_ptr<QueuedHost> focal_ = std::make_shared<QueuedHost>();
};

// Three units, one slice each; the third needs the first one's slot while the host is behind.
// Once the host has a part of a unit (its picture begun or done, or its focal record first), the
// unit is not dropped: the newer one queued behind it goes instead, and what the host got and
// what the records say add up to what was sent.
TEST_P(LiveViewDropTest, AUnitTheHostGotInPartIsNeverCountedAsDropped) {
    FrameRestorer r(StreamKind::Video, "RD-test", rx_, logging_.getLogger("RD-test"), 0);
    r.start(5, pictures_, focal_, nullptr);
    // The first look at the backlog finds the host behind; meanwhile its workers go on.
    int probeCalls = 0;
    r.setBacklogProbe([&] {
        if (probeCalls++ > 0) {
            pictures_->startNext();
            focal_->startNext();
        }
        return true;
    });
    SliceMaker maker(1, FrameRestorer::LIVE_VIEW_FORMAT);
    for (const MediaSliceInfo& slice : liveViewUnit(maker, 1)) {
        r.request(slice, 0);
    }
    for (int i = 0; i < GetParam().pictureSteps; ++i) {
        pictures_->startNext();
    }
    for (int i = 0; i < GetParam().focalSteps; ++i) {
        focal_->startNext();
    }
    for (int64_t unit = 2; unit <= 3; ++unit) {
        for (const MediaSliceInfo& slice : liveViewUnit(maker, unit)) {
            r.request(slice, 0);
        }
    }
    pictures_->runAll();
    focal_->runAll();

    EXPECT_TRUE(unitsAddUp(pictures_->seen(), focal_->seen(), 3, unitOfFocalRecord));
    EXPECT_EQ(r.undeliveredCount(), GetParam().undelivered);
    EXPECT_EQ(static_cast<int64_t>(pictures_->seen().size()), 3 - GetParam().undelivered);
}

INSTANTIATE_TEST_SUITE_P(LiveView, LiveViewDropTest,
                         ::testing::Values(LiveViewCase{"PictureBegunFocalRecordQueued", 1, 0, 1},
                                           LiveViewCase{"PictureDoneFocalRecordQueued", 2, 0, 1},
                                           LiveViewCase{"FocalRecordBegunPictureQueued", 0, 1, 1},
                                           LiveViewCase{"FocalRecordDonePictureQueued", 0, 2, 1},
                                           LiveViewCase{"BothQueued", 0, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamor::test
