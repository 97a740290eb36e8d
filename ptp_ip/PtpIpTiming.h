// Clock and time limits of the PTP/IP client. Limits are counted on a monotonic clock, so a
// change of the calendar clock neither shortens nor stretches them; tests hand in a faster
// clock and shorter socket time-outs.
#pragma once

#include <cstdint>

namespace ptpip {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() = 0;
};

// The process-wide monotonic clock (CLOCK_MONOTONIC).
Clock& monotonicClock();

struct Timing {
    Clock* clock = &monotonicClock();
    // Socket read time-outs (real time): command connection, event connection.
    int commandReadTimeoutMs = 2000;
    int eventReadTimeoutMs = 5000;
    // Bound of each connect, checked against the kill test in slices.
    int connectTimeoutMs = 5000;
    // Silence on the command connection before a probe: this many 1 ms selects.
    int silenceSelects = 100;
    // How long one event-thread poll waits for the event socket.
    int eventPollMs = 1000;
    // Limits on `clock`.
    int64_t initAckLimitMs = 5000;
    int64_t pairingAckLimitMs = 180000;
    int64_t initEventAckLimitMs = 5000;
    int64_t networkErrorAfterMs = 5000;
};

}  // namespace ptpip
