// Runs the jobs of one enumeration side by side, so that jobs that wait (a camera whose
// description server accepts and stays silent) do not add up.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qalo_mandek {

// At most this many jobs run at once; the caller's thread is one of them.
inline constexpr uint32_t kSideBySideJobs = 16;

// Runs job(0) .. job(count - 1) on up to kSideBySideJobs threads and returns when all have
// ended. Element i of the result is 1 when job(i) returned true; a job that throws counts as
// false. When no thread can be started, the jobs run one after another on the caller's thread.
std::vector<uint8_t> runSideBySide(uint32_t count, const std::function<bool(uint32_t)>& job);

}  // namespace qalo_mandek
