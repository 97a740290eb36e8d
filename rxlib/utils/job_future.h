#pragma once

#include <atomic>
#include <cstdint>

namespace tamor {

enum class JobStatus : uint32_t { Pending = 0, Done = 1, Cancelled = 2 };

namespace detail {

// Completion state shared by a queued job and its future. States are recycled through a
// process-wide pool, so a job with a future costs no allocation once the pool is warm.
struct FutureState {
    std::atomic<uint32_t> status{0};
    std::atomic<uint32_t> refs{0};
    // Who got the job first: its worker (to run it) or a cancel (it will not run).
    std::atomic<uint32_t> claim{0};
    FutureState* nextFree = nullptr;

    static constexpr uint32_t kUnclaimed = 0;
    static constexpr uint32_t kRunning = 1;
    static constexpr uint32_t kCancelled = 2;
    bool claimFor(uint32_t who) noexcept {
        uint32_t expected = kUnclaimed;
        return claim.compare_exchange_strong(expected, who, std::memory_order_acq_rel);
    }

    static FutureState* acquire();  // status Pending, one reference
    void addRef() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept;
    void complete(JobStatus s) noexcept;
};

}  // namespace detail

// The result of one posted job: it either ran (Done) or was discarded because its worker was
// asked to end (Cancelled). Copies share the state. A default-made future is not valid.
class JobFuture {
  public:
    JobFuture() noexcept = default;
    explicit JobFuture(detail::FutureState* s) noexcept : state_(s) {}  // takes one reference
    JobFuture(const JobFuture& o) noexcept : state_(o.state_) {
        if (state_ != nullptr) {
            state_->addRef();
        }
    }
    JobFuture(JobFuture&& o) noexcept : state_(o.state_) { o.state_ = nullptr; }
    JobFuture& operator=(JobFuture o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~JobFuture() {
        if (state_ != nullptr) {
            state_->release();
        }
    }

    bool valid() const noexcept { return state_ != nullptr; }

    // Current status without blocking; Cancelled for an invalid future.
    JobStatus status() const noexcept;

    // Blocks until the job has run or was discarded; returns Done or Cancelled.
    JobStatus wait() const noexcept;

    bool isCancelled() const noexcept { return status() == JobStatus::Cancelled; }

    // Keeps the job from running when it has not started yet; true then (its worker completes
    // it as Cancelled when it comes to it). False when it has started or finished, or for an
    // invalid future.
    // True once the job's worker has begun it (it is running or has run).
    bool started() const noexcept {
        return state_ != nullptr &&
               state_->claim.load(std::memory_order_acquire) == detail::FutureState::kRunning;
    }

    bool cancel() const noexcept {
        return state_ != nullptr && state_->claimFor(detail::FutureState::kCancelled);
    }

  private:
    detail::FutureState* state_ = nullptr;
};

}  // namespace tamor
