#include "streamrecv_pf/read_pacing.h"

#include <algorithm>

namespace tamor::pf {

namespace {
// Each read moves a rate an eighth of the way to what it saw, so a burst does not swing it; the
// first read of a dense run sets it, so a wait for expected datagrams is not long by a rate that
// is still growing from nothing.
constexpr int64_t kSmoothing = 8;
constexpr int64_t kNsPerSecond = 1'000'000'000;
// What a queued datagram takes of the receive buffer besides its bytes (the kernel's buffer head
// and rounding), rounded up.
constexpr std::size_t kBufferOverheadPerDatagram = 1024;

void smooth(int64_t& rate, std::size_t amount, int64_t elapsedNs) noexcept {
    const int64_t seen = static_cast<int64_t>(amount) * kNsPerSecond / elapsedNs;
    rate = rate == 0 ? seen : rate + (seen - rate) / kSmoothing;
}
}  // namespace

void ReadPacing::woke(int64_t nowNs) noexcept {
    dense_ = nowNs - lastReadNs_ < kMinIntervalNs;
    expected_ = 0;
    waitedForExpected_ = false;
    if (!dense_) {
        rate_ = 0;
        bufferRate_ = 0;
    }
    lastReadNs_ = nowNs;
}

void ReadPacing::read(int64_t nowNs, std::size_t datagrams, std::size_t bytes) noexcept {
    const int64_t elapsed = nowNs - lastReadNs_;
    lastReadNs_ = nowNs;
    waitedForExpected_ = expected_ > 0 && rate_ > 0 && expectedWaitNs() > usualIntervalNs();
    expected_ = 0;
    if (datagrams == 0) {
        dense_ = false;
        rate_ = 0;
        bufferRate_ = 0;
        return;
    }
    if (elapsed > 0) {
        smooth(rate_, datagrams, elapsed);
        smooth(bufferRate_, bytes + datagrams * kBufferOverheadPerDatagram, elapsed);
    }
}

int64_t ReadPacing::usualIntervalNs() const noexcept {
    return std::clamp(kMaxIntervalNs * std::min(rate_, kMaxIntervalRate) / kMaxIntervalRate,
                      kSlowIntervalNs, kMaxIntervalNs);
}

// The datagram read last came at that read or before it, so this is not early.
int64_t ReadPacing::expectedWaitNs() const noexcept {
    return std::min(std::min(expected_, kMaxExpectedDatagrams) * kNsPerSecond / rate_,
                    kMaxExpectedWaitNs) +
           kExpectedSlackNs;
}

int64_t ReadPacing::intervalNs() const noexcept {
    int64_t interval = usualIntervalNs();
    if (expected_ > 0 && rate_ > 0) {
        // Sooner than the interval only for the few datagrams that a wait for expected ones just
        // missed (a frame's last parity packets, once its last block showed a loss).
        interval = waitedForExpected_ ? expectedWaitNs() : std::max(interval, expectedWaitNs());
    }
    if (room_ > 0 && bufferRate_ > 0) {
        interval = std::min(interval, std::max(room_ * kNsPerSecond / bufferRate_, kMinIntervalNs));
    }
    return interval;
}

}  // namespace tamor::pf
