/*
 * Reads the monotonic clock as whole milliseconds, dropping the remaining nanoseconds.
 */
#include "ptp_usb/UsbClock.h"

#include <time.h>

uint64_t UsbClockMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}
