#pragma once

// The clock on which a transaction phase's deadline is counted: milliseconds of a monotonic
// clock. This file's definition is the only one in its archive member, so a test build links a
// clock of its own in its place (the stand-in libusb's virtual clock) and the deadlines run on
// the same time as the simulated transfers.

#include <cstdint>

uint64_t UsbClockMs();
