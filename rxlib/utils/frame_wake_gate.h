#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "rxlib/utils/worker.h"

namespace tamor {

// Hands a stream's packets to the next stage's worker, waking it only for a packet that may end
// a frame (FrameEndHint), for one that has outstayed Worker::kQuietBound since it was received,
// and at least every kMaxQuietPackets-th packet: the others wait in the worker's queue and run
// at its next wake-up, at the latest when their bound runs out. The bound is the packet's own,
// carried from stage to stage, so a wrong guess delays a packet by at most kMaxQuietPackets - 1
// packets of its stream or Worker::kQuietBound over all the gates it passes, not per gate,
// whichever comes first.
class FrameWakeGate {
  public:
    static constexpr int32_t kMaxQuietPackets = 64;
    static constexpr int64_t kQuietBoundNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Worker::kQuietBound).count();

    // Whether the hand-off of a packet wakes the worker.
    bool wakes(bool mayEndFrame) noexcept {
        if (mayEndFrame || quiet_.fetch_add(1, std::memory_order_relaxed) + 1 >= kMaxQuietPackets) {
            quiet_.store(0, std::memory_order_relaxed);
            return true;
        }
        return false;
    }

    // Whether a packet received at receivedNs has waited its bound at nowNs (steady clock).
    static bool outstayed(int64_t receivedNs, int64_t nowNs) noexcept {
        return nowNs - receivedNs >= kQuietBoundNs;
    }

    // Worker::handOff, or Worker::postQuietly until the packet's bound runs out.
    bool handOff(Worker& worker, bool mayEndFrame, int64_t receivedNs, Job job) {
        const bool late = !mayEndFrame && outstayed(receivedNs, nanosOf(Worker::Clock::now()));
        if (wakes(mayEndFrame || late)) {
            return worker.handOff(std::move(job));
        }
        const Worker::Clock::time_point due{std::chrono::nanoseconds(receivedNs + kQuietBoundNs)};
        return worker.postQuietly(std::move(job), due);
    }

  private:
    static int64_t nanosOf(Worker::Clock::time_point t) noexcept {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }

    std::atomic<int32_t> quiet_{0};
};

}  // namespace tamor
