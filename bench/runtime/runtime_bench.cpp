#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "rxlib/logging/logging.h"
#include "rxlib/utils/worker.h"

namespace tamor {
namespace {

// What every packet pays when logging is off: the level test and nothing else.
void BM_LoggerCallBelowLevel(benchmark::State& state) {
    Logger& logger = Logging::instance().getLogger("BENCH");
    for (auto _ : state) {
        logger.d("packet received");
    }
}
BENCHMARK(BM_LoggerCallBelowLevel);

void BM_LoggerLazyCallBelowLevel(benchmark::State& state) {
    Logger& logger = Logging::instance().getLogger("BENCH");
    int seq = 0;
    for (auto _ : state) {
        logger.d([&] { return "packet " + std::to_string(seq); });
        benchmark::DoNotOptimize(++seq);
    }
}
BENCHMARK(BM_LoggerLazyCallBelowLevel);

// One empty job posted and waited for: queue, wake-up, run, completion.
void BM_WorkerSubmitAndWait(benchmark::State& state) {
    auto worker = Worker::start("Tamor-BENCH");
    for (auto _ : state) {
        worker->submit([] {}).wait();
    }
}
BENCHMARK(BM_WorkerSubmitAndWait);

// Jobs streamed without waiting for each, as the pipeline posts packets: cost per job.
void BM_WorkerPostStream(benchmark::State& state) {
    auto worker = Worker::start("Tamor-BENCH");
    int64_t count = 0;
    for (auto _ : state) {
        worker->post([&count] { ++count; });
    }
    worker->submit([] {}).wait();
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_WorkerPostStream);

}  // namespace
}  // namespace tamor

BENCHMARK_MAIN();
