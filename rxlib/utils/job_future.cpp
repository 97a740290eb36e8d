/*
 * Recycles FutureState objects through a mutex-guarded free list. acquire resets a state to
 * Pending with one reference, and the last release hands it back to the pool. complete publishes
 * the status with release order and wakes everyone waiting on the atomic. JobFuture reads that
 * status with acquire order and blocks on it in wait.
 */
#include "rxlib/utils/job_future.h"

#include <mutex>

#include "rxlib/utils/worker.h"

namespace tamor::detail {

namespace {

// Recycled states. Bounded so that a burst of futures does not pin memory for ever.
class FutureStatePool {
  public:
    static constexpr std::size_t kMaxFree = 1024;

    FutureState* take() {
        {
            std::lock_guard lock(mutex_);
            if (free_ != nullptr) {
                FutureState* s = free_;
                free_ = s->nextFree;
                --freeCount_;
                return s;
            }
        }
        // Allocation happens outside the lock, so a miss does not hold other threads up.
        return new FutureState();
    }

    void give(FutureState* s) noexcept {
        {
            std::lock_guard lock(mutex_);
            // Once kMaxFree states are pooled, further returns are deleted instead.
            if (freeCount_ < kMaxFree) {
                s->nextFree = free_;
                free_ = s;
                ++freeCount_;
                return;
            }
        }
        delete s;
    }

  private:
    std::mutex mutex_;
    FutureState* free_ = nullptr;
    std::size_t freeCount_ = 0;
};

FutureStatePool& pool() {
    // The pool is never deleted, so no destructor runs at exit.
    static auto* p = new FutureStatePool();  // outlives every worker, also at exit
    return *p;
}

}  // namespace

FutureState* FutureState::acquire() {
    FutureState* s = pool().take();
    s->status.store(static_cast<uint32_t>(JobStatus::Pending), std::memory_order_relaxed);
    s->refs.store(1, std::memory_order_relaxed);
    s->claim.store(kUnclaimed, std::memory_order_relaxed);
    s->nextFree = nullptr;
    return s;
}

void FutureState::release() noexcept {
    // The acq_rel decrement makes the thread that drops the last reference see every earlier write
    // to the state before the state is reused.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pool().give(this);
    }
}

void FutureState::complete(JobStatus s) noexcept {
    status.store(static_cast<uint32_t>(s), std::memory_order_release);
    status.notify_all();
}

}  // namespace tamor::detail

namespace tamor {

// An invalid future reports Cancelled.
JobStatus JobFuture::status() const noexcept {
    if (state_ == nullptr) {
        return JobStatus::Cancelled;
    }
    return static_cast<JobStatus>(state_->status.load(std::memory_order_acquire));
}

JobStatus JobFuture::wait() const noexcept {
    if (state_ == nullptr) {
        return JobStatus::Cancelled;
    }
    const auto pending = static_cast<uint32_t>(JobStatus::Pending);
    // The job may depend on a hand-off whose wake-up this thread still holds.
    Worker::releaseHeldWakes();
    // The wait returns only once status differs from Pending; status() then reloads the final
    // value.
    state_->status.wait(pending, std::memory_order_acquire);
    return status();
}

}  // namespace tamor
