#pragma once

// Tamor_finalizeLib on one thread against Tamor_initializeLib + Tamor_start of UDP streams on
// another, for a number of rounds: a library being finalised must leave alone what a newly
// initialised one already uses, and no failure inside a library thread may end the process.
// Every call must return one of its documented codes. Needs the default ports (run it in a
// private network namespace).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <thread>

#include "rxlib/include/tamor/tamor_api.h"
#include "streamrecv_pf/pf_result_codes.h"
#include "tests/e2e/host_recorder.h"

namespace tamor::e2e {

inline void raceFinaliseAgainstInitialiseAndStart(int rounds) {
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
            // From the first stream on, so that the race always has starts to meet.
            while (started.load() == 0 && !done.load()) {
                std::this_thread::yield();
            }
            while (!done.load()) {
                check(Tamor_finalizeLib(), {0, TAMOR_RESULT_NOT_INITIALIZED});
            }
        });
        for (int round = 0; round < rounds; ++round) {
            check(Tamor_initializeLib(), {0});
            const int32_t id = Tamor_start(1, 0, nullptr, "127.0.0.1", host.callbacks(), &option);
            if (id > 0) {
                started.fetch_add(1);
            } else {
                // -1: finalised meanwhile; -9: the same stream of an earlier round still runs;
                // -3004: its port is still bound by the library being finalised; -1000: the
                // library's worker ended under the start.
                check(id, {TAMOR_RESULT_NOT_INITIALIZED, TAMOR_RESULT_ALREADY_STARTED,
                           PF_UDP_ALREADY_REGISTERED, TAMOR_RESULT_INTERNAL});
            }
        }
        done.store(true);
    }
    EXPECT_LE(Tamor_finalizeLib(), 0);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(started.load(), 0);
}

}  // namespace tamor::e2e
