// Tamor_finalizeLib on one thread against Tamor_initializeLib + Tamor_start of UDP streams on
// another: a library being finalised must leave alone what a newly initialised one already uses,
// and no failure inside a library thread may end the process. Every call returns one of its
// documented codes. TAMOR_RACE_ROUNDS sets the rounds (the soak script runs many more).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <thread>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/host_recorder.h"

namespace tamor::e2e {
namespace {

int rounds() {
    const char* text = std::getenv("TAMOR_RACE_ROUNDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 400;
}

TEST(LifecycleRaceTest, FinaliseAgainstInitialiseAndStartNeverEndsTheProcess) {
    HostRecorder host;
    TamorStartOption option{};
    option.audioPort = -1;  // video and metadata: two dispatchers per round
    std::atomic<bool> done{false};
    std::atomic<int32_t> unexpected{0};
    std::atomic<int32_t> started{0};
    auto check = [&](int32_t code, std::initializer_list<int32_t> allowed) {
        if (std::find(allowed.begin(), allowed.end(), code) == allowed.end()) {
            unexpected.fetch_add(1);
            ADD_FAILURE() << "unexpected result " << code;
        }
    };
    {
        std::jthread finaliser([&] {
            while (!done.load()) {
                check(Tamor_finalizeLib(), {0, -1});
            }
        });
        const int n = rounds();
        for (int round = 0; round < n; ++round) {
            check(Tamor_initializeLib(), {0});
            const int32_t id = Tamor_start(1, 0, nullptr, "127.0.0.1", host.callbacks(), &option);
            if (id > 0) {
                started.fetch_add(1);
            } else {
                // -1: finalised meanwhile; -9: the same stream of an earlier round still runs;
                // -3004: its port is still bound by the library being finalised; -1000: the
                // library's worker ended under the start.
                check(id, {-1, -9, -3004, -1000});
            }
        }
        done.store(true);
    }
    EXPECT_EQ(Tamor_finalizeLib() <= 0, true);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(started.load(), 0);
}

}  // namespace
}  // namespace tamor::e2e
