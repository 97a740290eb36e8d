#pragma once

// The pause after clearing halted endpoints. Tests replace it so that halt recovery takes no
// real time; production sleeps.

#include <cstdint>

using UsbPauseFunction = void (*)(uint32_t microseconds);

void UsbPause(uint32_t microseconds);
// Replaces the pause; null restores the real sleep. Not thread-safe: set it before use.
void SetUsbPauseForTest(UsbPauseFunction pause);
