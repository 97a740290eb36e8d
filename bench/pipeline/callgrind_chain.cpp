// Pushes the datagrams of one protected FEC stream through the synchronous receive chain, pass
// after pass, for counting instructions under callgrind. The passes before the last warm the
// chain up; only the last is collected (the client requests are no-ops outside valgrind). Run
// under memcheck with two pass counts, the difference in heap allocations is what one more pass
// costs in steady state.
//
//   callgrind_chain [frames] [lost_per_block] [random_permille] [passes]
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "bench/pipeline/pipeline_chain.h"
#include "bench/pipeline/pipeline_stream.h"

namespace {

using Datagrams = std::vector<std::span<const uint8_t>>;

void pushAll(tamor::perf::PipelineChain& chain, const Datagrams& datagrams) {
    for (const auto& d : datagrams) {
        chain.push(d);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t frames = argc > 1 ? std::atoi(argv[1]) : 60;
    const int32_t lostPerBlock = argc > 2 ? std::atoi(argv[2]) : 0;
    const int32_t permille = argc > 3 ? std::atoi(argv[3]) : 0;
    const int32_t passes = argc > 4 ? std::atoi(argv[4]) : 2;
    if (frames < 1 || lostPerBlock < 0 || lostPerBlock > 2 || permille < 0 || permille > 1000 ||
        passes < 1) {
        std::fprintf(stderr,
                     "usage: %s [frames>=1] [lost_per_block 0..2] [random_permille] [passes>=1]\n",
                     argv[0]);
        return 2;
    }
    const tamor::perf::PipelineStream stream(frames, 40'000);
    const Datagrams arriving =
        stream.arriving({.perBlock = lostPerBlock, .randomRate = permille / 1000.0});
    tamor::perf::PipelineChain chain(tamor::perf::PipelineStream::config(), stream);

    for (int32_t warmUp = 1; warmUp < passes; ++warmUp) {
        pushAll(chain, arriving);
        chain.restart();
    }
    const tamor::perf::ChainCounts before = chain.counts();

    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    pushAll(chain, arriving);
    CALLGRIND_TOGGLE_COLLECT;

    const tamor::perf::ChainCounts& after = chain.counts();
    const auto delta = [](int64_t a, int64_t b) { return static_cast<long long>(a - b); };
    std::printf("datagrams %zu frames %lld lossy %lld mismatches %lld recoveries %lld drops %lld\n",
                arriving.size(), delta(after.frames, before.frames),
                delta(after.framesWithLoss, before.framesWithLoss),
                delta(after.mismatches, before.mismatches),
                delta(after.recoveries, before.recoveries), delta(after.drops, before.drops));
    return after.mismatches == 0 && after.frames > before.frames ? 0 : 1;
}
