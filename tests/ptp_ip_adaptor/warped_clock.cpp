/*
 * Replaces clock_gettime so that CLOCK_MONOTONIC readings can run faster than real time, while
 * other clocks pass through unchanged. setWarp records the real instant a warp began and its
 * factor under the mutex that the replacement also takes. Each reading adds the offset left by
 * finished warps plus the current warp's extra time. For example, with a factor of 100, 2 ms of
 * real time read as 200 ms. Turning a warp off or changing it folds that extra time into the
 * offset, so readings keep rising.
 */
#include "tests/ptp_ip_adaptor/warped_clock.h"

#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <mutex>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

std::mutex warpMutex;
bool warping = false;      // guarded by warpMutex
int64_t warpStartNs = 0;   // real monotonic time the current warp began
int64_t warpOffsetNs = 0;  // added by finished warps, so the clock never runs back
long warpFactor = warped_clock::kWarpFactor;  // guarded by warpMutex

int realClockGettime(clockid_t id, timespec* ts) {
    // Looked up once through RTLD_NEXT so the call reaches the next definition of clock_gettime
    // instead of recursing into the replacement below.
    static const ClockGettime real =
        reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real(id, ts);
}

int64_t realMonotonicNs() {
    timespec ts{};
    realClockGettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

namespace warped_clock {

void setWarp(bool on, long factor) {
    std::lock_guard<std::mutex> lock(warpMutex);
    const int64_t now = realMonotonicNs();
    if (warping)
        warpOffsetNs += (now - warpStartNs) * (warpFactor - 1);
    warpStartNs = now;
    warpFactor = factor;
    warping = on;
}

}  // namespace warped_clock

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
    const int rc = realClockGettime(id, ts);
    if (rc != 0 || id != CLOCK_MONOTONIC)
        return rc;
    std::lock_guard<std::mutex> lock(warpMutex);
    int64_t now = int64_t(ts->tv_sec) * 1'000'000'000 + ts->tv_nsec;
    int64_t shifted = now + warpOffsetNs + (warping ? (now - warpStartNs) * (warpFactor - 1) : 0);
    ts->tv_sec = shifted / 1'000'000'000;
    ts->tv_nsec = shifted % 1'000'000'000;
    return 0;
}
