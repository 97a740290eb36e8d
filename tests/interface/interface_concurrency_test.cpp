/*
 * Races the library's entry points across threads. One test has eight threads initialise at once
 * and checks that they all succeed, all see one interface object and cause one "Tamor-VI" worker.
 * The other has three host threads loop through start, format query, settings update and stop
 * while the main thread finalises and initialises 200 times; afterwards every answer must be in
 * its allowed set, no query may have reached a destroyed fake slot, and every created slot must be
 * destroyed. Each test swaps a global factory and restores it at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface.h"
#include "rxlib/utils/worker_utils.h"
#include "tests/interface/fake_container.h"

namespace tamor::test {
namespace {

TEST(InterfaceConcurrencyTest, ConcurrentInitialisationMakesOneInterfaceWorker) {
    const auto savedFactory = WorkerUtils::workerFactory;
    std::atomic<int32_t> interfaceWorkers{0};
    // A counting wrapper around Worker::start; only the interface worker's name is counted, so the
    // other workers do not change the total.
    WorkerUtils::workerFactory = [&](const std::string& name) {
        if (name == "Tamor-VI") {
            interfaceWorkers.fetch_add(1);
        }
        return Worker::start(name);
    };
    constexpr int kThreads = 8;
    // -100 and null seed the slots, so a thread that never stored its answer fails the checks
    // below.
    std::vector<int32_t> results(kThreads, -100);
    std::vector<const void*> objects(kThreads, nullptr);
    {
        // The jthreads join when this block ends, so every result is written before the checks
        // read it.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                results[i] = Tamor_initializeLib();
                objects[i] = TamorInterface::current().get();
            });
        }
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 0);
        EXPECT_EQ(objects[i], objects[0]);
    }
    EXPECT_NE(objects[0], nullptr);
    EXPECT_EQ(interfaceWorkers.load(), 1);
    EXPECT_EQ(Tamor_finalizeLib(), 0);
    WorkerUtils::workerFactory = savedFactory;
}

// Hosts that keep starting, querying and stopping while another thread finalises and
// initialises again: every call returns one of its documented codes and no query reaches a
// destroyed slot.
TEST(InterfaceConcurrencyTest, FinaliseRacesStartStopQueriesAndUpdates) {
    FakeSlots slots;
    const auto savedFactory = streamContainerFactory();
    streamContainerFactory() = [&slots](int32_t index, const WorkerHandle&) {
        slots.created.fetch_add(1);
        return std::make_shared<FakeContainer>(slots, index);
    };
    ::TamorDataCallbackTable table{
        [](void*, int32_t, const ::TamorOutputInfo*, const ::TamorDataLostInfo*) {}};
    ::TamorCallbackInfo info{};
    // The table and info are locals; they stay valid because all host threads join inside the
    // inner block below.
    info.videoCb.callback = info.audioCb.callback = info.metaCb.callback = &table;

    std::atomic<bool> done{false};
    std::atomic<int32_t> unexpected{0};
    // Failures are recorded instead of asserted, so a host thread keeps looping and the total is
    // checked once at the end.
    auto expectOneOf = [&](int32_t code, std::initializer_list<int32_t> allowed, const char* call) {
        if (std::find(allowed.begin(), allowed.end(), code) == allowed.end()) {
            unexpected.fetch_add(1);
            ADD_FAILURE() << call << " returned " << code;
        }
    };
    ASSERT_EQ(Tamor_initializeLib(), 0);
    {
        std::vector<std::jthread> hosts;
        for (int h = 0; h < 3; ++h) {
            hosts.emplace_back([&, h] {
                const std::string source = "127.0.0." + std::to_string(h + 1);
                while (!done.load()) {
                    const int32_t id = Tamor_start(1, 0, nullptr, source.c_str(), &info, nullptr);
                    // -1 not initialised, -1000 the interface ended under the call; later calls
                    // may meet a new interface that never had this id (-7).
                    if (id < 0) {
                        expectOneOf(id, {ResultCode::kNotInitialized, ResultCode::kInternal},
                                    "start");
                        continue;
                    }
                    ::TamorVideoFormat format{};
                    expectOneOf(Tamor_getVideoFormat(id, &format),
                                {0, ResultCode::kNotInitialized, ResultCode::kInvalidArgument,
                                 ResultCode::kInternal},
                                "query");
                    expectOneOf(Tamor_updateSettings(),
                                {0, ResultCode::kNotInitialized, ResultCode::kInternal}, "update");
                    expectOneOf(Tamor_stop(id),
                                {0, ResultCode::kNotInitialized, ResultCode::kInvalidArgument,
                                 ResultCode::kInternal},
                                "stop");
                }
            });
        }
        // Host calls can land before, during or after each finalise, which is why the codes
        // allowed above include not-initialised and internal.
        for (int round = 0; round < 200; ++round) {
            expectOneOf(Tamor_finalizeLib(), {0, ResultCode::kNotInitialized}, "finalize");
            expectOneOf(Tamor_initializeLib(), {0}, "initialize");
        }
        // Setting done inside the block ends the host loops before the jthreads join.
        done.store(true);
    }
    // This last finalise runs after every host has joined, so any slot still live is destroyed
    // before the counts are compared.
    EXPECT_EQ(Tamor_finalizeLib(), 0);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(slots.queriesAfterDestroy.load(), 0);
    EXPECT_EQ(slots.destroyed.load(), slots.created.load());
    streamContainerFactory() = savedFactory;
}

}  // namespace
}  // namespace tamor::test
