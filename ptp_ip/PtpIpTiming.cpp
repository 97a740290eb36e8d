/*
 * Supplies the process-wide Clock, reading CLOCK_MONOTONIC as milliseconds: seconds times 1000
 * plus nanoseconds divided by one million.
 */
#include "ptp_ip/PtpIpTiming.h"

#include <time.h>

namespace ptpip {

namespace {
class MonotonicClock final : public Clock {
  public:
    int64_t nowMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
};
}  // namespace

Clock& monotonicClock() {
    static MonotonicClock clock;
    return clock;
}

}  // namespace ptpip
