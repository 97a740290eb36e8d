#pragma once

#include <atomic>
#include <cstdint>

#include "rxlib/utils/worker.h"

namespace tamor {

// Hands a stream's packets to the next stage's worker, waking it only for a packet that may end
// a frame (FrameEndHint) and at least every kMaxQuietPackets-th packet: the others wait in the
// worker's queue and run at its next wake-up. A stage then wakes about once per frame, and a
// wrong guess delays a packet by at most kMaxQuietPackets - 1 packets of its stream or
// Worker::kQuietBound, whichever comes first.
class FrameWakeGate {
  public:
    static constexpr int32_t kMaxQuietPackets = 64;

    // Whether the hand-off of a packet wakes the worker.
    bool wakes(bool mayEndFrame) noexcept {
        if (mayEndFrame || quiet_.fetch_add(1, std::memory_order_relaxed) + 1 >= kMaxQuietPackets) {
            quiet_.store(0, std::memory_order_relaxed);
            return true;
        }
        return false;
    }

    // Worker::handOff, or Worker::postQuietly for a packet that does not wake it.
    bool handOff(Worker& worker, bool mayEndFrame, Job job) {
        return wakes(mayEndFrame) ? worker.handOff(std::move(job))
                                  : worker.postQuietly(std::move(job));
    }

  private:
    std::atomic<int32_t> quiet_{0};
};

}  // namespace tamor
