#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tamor {

// Lets the owner of the trace in force retire it while recording sites may still be writing
// into it, without a lock on the recording path. A site enters before it loads the trace and
// leaves after its write; after unpublishing a trace, `synchronize` returns once every site that
// could have loaded it has left. Sites count themselves in one of two counter sets chosen by the
// phase; `synchronize` flips the phase and drains each set in turn, so sites that arrive
// meanwhile land in the other set and cannot hold the wait up for ever. Each set is striped by
// thread so that workers recording at once do not share one cache line.
class RecordingEpoch {
  public:
    static constexpr uint32_t STRIPES = 16;

    // Returns the token to pass to leave.
    uint32_t enter() noexcept {
        const uint32_t stripe = stripeOfThisThread();
        const uint32_t p = phase_.load(std::memory_order_seq_cst) & 1U;
        active_[p][stripe].count.fetch_add(1, std::memory_order_seq_cst);
        return p * STRIPES + stripe;
    }

    void leave(uint32_t token) noexcept {
        active_[token / STRIPES][token % STRIPES].count.fetch_sub(1, std::memory_order_release);
    }

    // Call after the trace has been unpublished; several callers must not overlap.
    void synchronize() noexcept;

  private:
    struct alignas(64) Counter {
        std::atomic<int64_t> count{0};
    };

    static uint32_t stripeOfThisThread() noexcept;

    alignas(64) std::atomic<uint32_t> phase_{0};
    std::array<std::array<Counter, STRIPES>, 2> active_{};
};

// Enters on construction and leaves on destruction.
class RecordingEpochGuard {
  public:
    explicit RecordingEpochGuard(RecordingEpoch& epoch) noexcept
        : epoch_(epoch), token_(epoch.enter()) {}
    ~RecordingEpochGuard() { epoch_.leave(token_); }
    RecordingEpochGuard(const RecordingEpochGuard&) = delete;
    RecordingEpochGuard& operator=(const RecordingEpochGuard&) = delete;

  private:
    RecordingEpoch& epoch_;
    uint32_t token_;
};

}  // namespace tamor
