// The USB plug-in's phase clock in a test build: the stand-in bus's virtual clock, on which the
// simulated transfers time out and held-back transmissions become ready. Linked ahead of the
// plug-in's archives, it takes the place of the monotonic clock.
#include "ptp_usb/UsbClock.h"
#include "testpeers/fake_libusb/fake_usb_control.h"

uint64_t UsbClockMs() {
    return tamor::fakeusb::nowMs();
}
