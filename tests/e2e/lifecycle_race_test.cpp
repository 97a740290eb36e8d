// Finalisation racing initialisation and UDP starts, a few rounds for CI (TAMOR_RACE_ROUNDS sets
// them; the soak test runs thousands).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/e2e/lifecycle_race.h"

namespace tamor::e2e {
namespace {

int rounds() {
    const char* text = std::getenv("TAMOR_RACE_ROUNDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 60;
}

TEST(LifecycleRaceTest, FinaliseAgainstInitialiseAndStartNeverEndsTheProcess) {
    raceFinaliseAgainstInitialiseAndStart(rounds());
}

}  // namespace
}  // namespace tamor::e2e
