#pragma once

// The clock on which a transaction phase's deadline is counted: milliseconds of a monotonic
// clock (UsbClock.cpp). That file defines nothing else, so a test build that links its own
// UsbClockMs ahead of the archive (the stand-in libusb's virtual clock) gets that one instead,
// and the deadlines run on the same time as the simulated transfers.

#include <cstdint>

uint64_t UsbClockMs();
