#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "rxlib/media/restore_callback.h"
#include "rxlib/utils/job_future.h"
#include "tests/media/media_test_support.h"

namespace tamor::test {

// A receiver's worker run by hand: deliveries queue up in order; a cancelled one is skipped
// when the worker comes to it, the way the real worker does. The delivery begun last stays in
// the host's hands until the worker goes on.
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

    // The host returns from the delivery in its hands, if any.
    void finishCurrent() {
        if (current_ != nullptr) {
            complete(std::exchange(current_, nullptr), JobStatus::Done);
        }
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

}  // namespace tamor::test
