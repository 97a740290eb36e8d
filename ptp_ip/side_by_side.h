// Runs the jobs of one enumeration side by side, so that jobs that wait (a camera whose
// description server accepts and stays silent) neither add up nor keep other jobs from running.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qalo_mandek {

// Runs job(0) .. job(count - 1) each on a thread of its own, the caller's thread being one of
// them, and returns when all have ended. Element i of the result is 1 when job(i) returned
// true; a job that throws counts as false. Jobs for which no thread can be started run on the
// threads that were, one after another.
std::vector<uint8_t> runSideBySide(uint32_t count, const std::function<bool(uint32_t)>& job);

}  // namespace qalo_mandek
