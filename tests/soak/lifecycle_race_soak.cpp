// The finalise / initialise + start race for SOAK_RACE_ROUNDS rounds (default 2000); skipped
// unless SOAK_SECONDS is set, like the rest of the soak test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/e2e/lifecycle_race.h"

namespace tamor::e2e {
namespace {

TEST(SoakLifecycleRace, FinaliseAgainstInitialiseAndStart) {
    if (std::getenv("SOAK_SECONDS") == nullptr) {
        GTEST_SKIP() << "set SOAK_SECONDS to run the soak test";
    }
    const char* text = std::getenv("SOAK_RACE_ROUNDS");
    const int rounds = text != nullptr ? std::max(1, std::atoi(text)) : 2000;
    raceFinaliseAgainstInitialiseAndStart(rounds);
    std::printf("soak: finalise against initialise + start, %d rounds\n", rounds);
}

}  // namespace
}  // namespace tamor::e2e
