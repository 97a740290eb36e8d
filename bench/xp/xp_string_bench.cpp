// Copies share a buffer (one locked increment, no allocation) and short formatted results need
// no heap buffer. Baselines in the same run: std::string copies and snprintf into a local array.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "xp/XpString.h"

namespace {

const std::string kText(1024, 't');

void BM_StdStringCopy(benchmark::State& state) {
    const std::string source = kText;
    for (auto _ : state) {
        std::string copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_StdStringCopy);

void BM_XpStringCopy(benchmark::State& state) {
    const XpStringT<char> source(kText.c_str());
    for (auto _ : state) {
        XpStringT<char> copy(source);
        benchmark::DoNotOptimize(copy.GetBuffer());
    }
}
BENCHMARK(BM_XpStringCopy);

void BM_Snprintf(benchmark::State& state) {
    const std::string arg(static_cast<size_t>(state.range(0)), 'f');
    for (auto _ : state) {
        char out[2048];
        benchmark::DoNotOptimize(snprintf(out, sizeof out, "%s|%d", arg.c_str(), 7));
    }
}
BENCHMARK(BM_Snprintf)->Arg(100)->Arg(1000);

void BM_XpStringFormat(benchmark::State& state) {
    const std::string arg(static_cast<size_t>(state.range(0)), 'f');
    XpStringT<char> s("x");
    for (auto _ : state) {
        s.Format("%s|%d", arg.c_str(), 7);
        benchmark::DoNotOptimize(s.GetBuffer());
    }
}
BENCHMARK(BM_XpStringFormat)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
