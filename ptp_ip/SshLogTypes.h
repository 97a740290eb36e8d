// Log categories of the SSH code.
#pragma once

#include <cstdint>

namespace ssh_log {
inline constexpr uint32_t kDetail = 0x100000;
inline constexpr uint32_t kTrace = 0x200000;
inline constexpr uint32_t kFailure = 0x400000;
}  // namespace ssh_log
