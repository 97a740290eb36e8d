#include "rxlib/trace/recording_epoch.h"

#include <thread>

namespace tamor {

uint32_t RecordingEpoch::stripeOfThisThread() noexcept {
    static std::atomic<uint32_t> next{0};
    thread_local const uint32_t stripe = next.fetch_add(1, std::memory_order_relaxed) % STRIPES;
    return stripe;
}

void RecordingEpoch::synchronize() noexcept {
    // Two flips: a site that read the phase long ago may count itself in either set, so both
    // are drained, each after the flip that retired it.
    for (int round = 0; round < 2; ++round) {
        const uint32_t old = phase_.fetch_add(1, std::memory_order_seq_cst) & 1U;
        for (const Counter& counter : active_[old]) {
            while (counter.count.load(std::memory_order_seq_cst) != 0) {
                std::this_thread::yield();
            }
        }
    }
}

}  // namespace tamor
