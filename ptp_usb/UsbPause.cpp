/*
 * Pauses for a number of microseconds through the function set by SetUsbPauseForTest, or usleep
 * when none is set.
 */
#include "ptp_usb/UsbPause.h"

#include <unistd.h>

namespace {
UsbPauseFunction g_pause = nullptr;
}

void UsbPause(uint32_t microseconds) {
    if (g_pause != nullptr) {
        g_pause(microseconds);
    } else {
        usleep(microseconds);
    }
}

void SetUsbPauseForTest(UsbPauseFunction pause) {
    g_pause = pause;
}
