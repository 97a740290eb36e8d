#include "streamrecv_pf/read_pacing.h"

#include <algorithm>

namespace tamor::pf {

namespace {
// Each read moves the rate an eighth of the way to what it saw: a burst does not swing it.
constexpr int64_t kSmoothing = 8;
}  // namespace

void ReadPacing::woke(int64_t nowNs) noexcept {
    dense_ = nowNs - lastReadNs_ < kMinIntervalNs;
    if (!dense_) {
        rate_ = 0;
    }
    lastReadNs_ = nowNs;
}

void ReadPacing::read(int64_t nowNs, std::size_t datagrams) noexcept {
    const int64_t elapsed = nowNs - lastReadNs_;
    lastReadNs_ = nowNs;
    if (datagrams == 0) {
        dense_ = false;
        rate_ = 0;
        return;
    }
    if (elapsed > 0) {
        const int64_t seen = static_cast<int64_t>(datagrams) * 1'000'000'000 / elapsed;
        rate_ += (seen - rate_) / kSmoothing;
    }
}

int64_t ReadPacing::intervalNs() const noexcept {
    const int64_t grown = kMaxIntervalNs * std::min(rate_, kMaxIntervalRate) / kMaxIntervalRate;
    return std::clamp(grown, kMinIntervalNs, kMaxIntervalNs);
}

}  // namespace tamor::pf
