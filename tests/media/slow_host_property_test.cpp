// Random slow-host patterns for every stream kind, live view included, driven synchronously:
// the receivers' workers are queues the test runs by hand, between units and at the points
// where the real ones may run meanwhile (each look at the backlog, each drop), the host falls
// behind and catches up at random, and units are dropped at intake now and then. Whatever the
// pattern, every unit reaches the host at most once and in order, each loss record counts
// exactly the units missing before its own, units delivered + slices lost in records = units
// sent, and a live-view unit's focal record reaches the host exactly when its picture does.
//
// TAMOR_SLOW_HOST_SEEDS sets the number of seeds per stream kind (a few hundred by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rxlib/logging/logging.h"
#include "rxlib/media/frame_restorer.h"
#include "tests/media/media_test_support.h"
#include "tests/media/queued_host.h"
#include "tests/media/unit_accounts.h"
#include "tests/soak/call_watchdog.h"
#include "testsupport/h264_sample.h"
#include "testsupport/media_samples.h"
#include "testsupport/seeded_random.h"

namespace tamor::test {
namespace {

int seeds() {
    const char* text = std::getenv("TAMOR_SLOW_HOST_SEEDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 250;
}

struct Kind {
    const char* name;
    int32_t kind;
    int32_t format;
    bool liveView;
};

const Kind kKinds[] = {
    {"metadata", 3, 0, false},
    {"audio", 2, 0x11, false},
    {"H.264 video", 1, 1, false},
    {"live view", 1, FrameRestorer::LIVE_VIEW_FORMAT, true},
};

// Unit n of the stream, one slice; every unit can open a stream.
std::vector<MediaSliceInfo> unitOf(const Kind& kind, SliceMaker& maker, int64_t n) {
    if (kind.liveView) {
        return liveViewUnit(maker, n);
    }
    Bytes bytes;
    switch (kind.kind) {
        case 2:
            bytes = sim::makeAdtsFrame(48000, 2, 40 + static_cast<size_t>(n % 50));
            break;
        case 1:
            bytes = sim::makeH264Frame({.sliceBytes = 60, .seed = static_cast<uint32_t>(n)});
            break;
        default:
            bytes = sim::patternBytes(60, static_cast<uint32_t>(n));
            bytes[0] = 1;  // a head that is not zero
            break;
    }
    return maker.frame(bytes, n, 1 << 20);
}

// How often, per seed, the host's workers move on and whether the host is behind.
struct Pattern {
    double behind;      // a look at the backlog finds the host behind
    double dataStep;    // the data receiver's worker takes a step
    double focalStep;   // the metadata receiver's worker takes a step
    double intakeDrop;  // a unit is dropped at intake
};

class SlowHostProperty : public ::testing::Test {
  protected:
    // One stream of units through a restorer.
    void runSeed(const Kind& kind, uint64_t seed) {
        sim::SeededRandom rng(seed);
        const Pattern p{rng.unit(), 0.2 + 0.8 * rng.unit(), 0.2 + 0.8 * rng.unit(),
                        rng.unit() * 0.2};
        const auto sent = static_cast<int64_t>(3 + rng.below(60));
        auto data = std::make_shared<QueuedHost>();
        auto focal = std::make_shared<QueuedHost>();
        // A step of a worker: it ends the host call in progress and may begin the next one.
        const auto step = [&](QueuedHost& host, double chance, bool mayLeaveBegun) {
            if (!rng.chance(chance)) {
                return;
            }
            host.startNext();
            if (!mayLeaveBegun || rng.chance(0.5)) {
                host.finishCurrent();
            }
        };
        DropReportingRxInformation rx;
        FrameRestorer r(streamKindOf(kind.kind), "RD-test", rx, logging_.getLogger("RD-test"), 0);
        r.start(5, data, focal, nullptr);
        // The restorer waits for a host call it finds begun only after a look at the backlog:
        // meanwhile every call in progress ends, and more may run.
        r.setBacklogProbe([&] {
            data->finishCurrent();
            focal->finishCurrent();
            step(*data, p.dataStep, false);
            step(*focal, p.focalStep, false);
            return rng.chance(p.behind);
        });
        rx.onUndelivered = [&] {
            step(*data, p.dataStep, true);
            step(*focal, p.focalStep, true);
        };

        SliceMaker maker(kind.kind, kind.format);
        int32_t droppedAtIntake = 0;
        int64_t intakeDrops = 0;
        for (int64_t n = 1; n <= sent; ++n) {
            if (n > 1 && n < sent && rng.chance(p.intakeDrop)) {
                ++droppedAtIntake;
                ++intakeDrops;
                continue;
            }
            std::vector<MediaSliceInfo> slices = unitOf(kind, maker, n);
            slices.front().droppedSlicesBefore = std::exchange(droppedAtIntake, 0);
            for (const MediaSliceInfo& slice : slices) {
                r.request(slice, 0);
            }
            step(*data, p.dataStep, true);
            step(*focal, p.focalStep, true);
        }
        data->runAll();
        focal->runAll();

        EXPECT_TRUE(unitsAddUp(data->seen(), focal->seen(), sent,
                               kind.liveView ? unitOfFocalRecord : nullptr));
        EXPECT_EQ(r.undeliveredCount() + static_cast<int64_t>(data->seen().size()) + intakeDrops,
                  sent);
    }

    std::shared_ptr<CapturePrinter> printer_ = std::make_shared<CapturePrinter>();
    Logging logging_{printer_};
};

TEST_F(SlowHostProperty, DeliveredAndLostInRecordsAddUpToWhatWasSent) {
    soak::CallWatchdog watchdog(std::chrono::seconds(120));
    const int n = seeds();
    for (const Kind& kind : kKinds) {
        for (int seed = 0; seed < n; ++seed) {
            SCOPED_TRACE(std::string(kind.name) + ", seed " + std::to_string(seed));
            const auto guard = watchdog.watch(0, "a seed of the slow host");
            runSeed(kind, static_cast<uint64_t>(seed) * 104729 + 3);
            if (HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace
}  // namespace tamor::test
