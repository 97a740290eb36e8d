// Units dropped for a host that is behind, driven synchronously: the host's worker is a queue
// the test runs by hand, at the points where the real one may run meanwhile.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rxlib/logging/logging.h"
#include "rxlib/media/frame_restorer.h"
#include "tests/media/media_test_support.h"
#include "testsupport/media_samples.h"

namespace tamor::test {
namespace {

constexpr int32_t META = 3;

// The receiver's worker: deliveries queue up in order; a cancelled one is skipped when the
// worker comes to it, the way the real worker does.
class QueuedHost : public RestoreCallback {
  public:
    ~QueuedHost() override {
        finishCurrent();
        for (Entry& e : queue_) {
            complete(e.state, JobStatus::Cancelled);
        }
    }

    JobFuture onReceiveData(int32_t id, const TamorOutputInfo& info,
                            const std::optional<TamorDataLostInfo>& lost) override {
        detail::FutureState* state = detail::FutureState::acquire();
        state->addRef();  // the queue's
        queue_.push_back({state, record(id, info, lost)});
        return JobFuture(state);
    }

    // The worker goes on to the next delivery not cancelled and begins it (the host holds it).
    void startNext() {
        finishCurrent();
        while (!queue_.empty()) {
            Entry e = std::move(queue_.front());
            queue_.pop_front();
            if (e.state->claimFor(detail::FutureState::kRunning)) {
                seen_.push_back(std::move(e.delivery));
                current_ = e.state;
                return;
            }
            complete(e.state, JobStatus::Cancelled);
        }
    }

    void runAll() {
        do {
            startNext();
        } while (current_ != nullptr);
    }

    const std::vector<Delivery>& seen() const { return seen_; }

  private:
    struct Entry {
        detail::FutureState* state;
        Delivery delivery;
    };

    static void complete(detail::FutureState* state, JobStatus status) {
        state->complete(status);
        state->release();
    }
    void finishCurrent() {
        if (current_ != nullptr) {
            complete(std::exchange(current_, nullptr), JobStatus::Done);
        }
    }

    std::deque<Entry> queue_;
    detail::FutureState* current_ = nullptr;
    std::vector<Delivery> seen_;
};

// Calls back when a unit is counted as undelivered.
class DropReportingRxInformation : public FakeRxInformation {
  public:
    void notifyUndelivered(int32_t, int32_t) override {
        if (onUndelivered) {
            onUndelivered();
        }
    }
    std::function<void()> onUndelivered;
};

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

}  // namespace
}  // namespace tamor::test
