// Replaces clock_gettime for the whole process (link with
// -Wl,--export-dynamic-symbol=clock_gettime so the plug-in resolves it here first): while the
// warp is on, the monotonic clock runs a hundred times faster, so the adaptor's limits on that
// clock pass in a hundredth of their time. Socket time-outs keep real time.
#pragma once

namespace warped_clock {

inline constexpr long kWarpFactor = 100;

// Turns the warp on (running `factor` times faster) or off; the clock never runs back.
void setWarp(bool on, long factor = kWarpFactor);

}  // namespace warped_clock
