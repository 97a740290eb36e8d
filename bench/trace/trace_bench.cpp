#include <benchmark/benchmark.h>

#include <cstdint>

#include "rxlib/trace/trace.h"

namespace tamor {
namespace {

// What every packet pays at each trace site when no trace records: one flag test.
void BM_TraceSetOff(benchmark::State& state) {
    Trace::detach();
    int32_t n = 0;
    for (auto _ : state) {
        Trace::recordNow(1, Trace::CD_DO_CHECK_START, int64_t{++n});
    }
}
BENCHMARK(BM_TraceSetOff)->Threads(1)->Threads(4);

// One record into a recording ring trace: clock, slot, two word stores, epoch in and out.
void BM_TraceSetOn(benchmark::State& state) {
    if (state.thread_index() == 0) {
        Trace::detach();
        Trace::start(Trace::DEFAULT_BUFFER_NUM, true);
    }
    int32_t n = 0;
    for (auto _ : state) {
        Trace::recordNow(1, Trace::CD_DO_CHECK_START, int64_t{++n});
    }
    if (state.thread_index() == 0) {
        Trace::detach();
    }
}
BENCHMARK(BM_TraceSetOn)->Threads(1)->Threads(4);

// The record alone, on a trace held directly (no switch, no epoch, no clock).
void BM_TraceSetMember(benchmark::State& state) {
    Trace trace(Trace::DEFAULT_BUFFER_NUM, true);
    int64_t n = 0;
    for (auto _ : state) {
        ++n;
        trace.set(n, 1, Trace::CD_DO_CHECK_START, n);
    }
    benchmark::DoNotOptimize(trace.count());
}
BENCHMARK(BM_TraceSetMember);

}  // namespace
}  // namespace tamor

BENCHMARK_MAIN();
