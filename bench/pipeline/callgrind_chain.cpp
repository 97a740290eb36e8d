// Pushes the datagrams of one protected FEC stream through the synchronous receive chain, for
// counting instructions under callgrind. A first pass warms the chain up; only the second pass
// is collected (the client request is a no-op outside valgrind).
//
//   callgrind_chain [frames] [lost_per_block] [random_permille]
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
    if (frames < 1 || lostPerBlock < 0 || lostPerBlock > 2 || permille < 0 || permille > 1000) {
        std::fprintf(stderr, "usage: %s [frames>=1] [lost_per_block 0..2] [random_permille]\n",
                     argv[0]);
        return 2;
    }
    const tamor::perf::PipelineStream stream(frames, 40'000);
    const Datagrams arriving = stream.arriving(
        {.perBlock = lostPerBlock, .randomRate = permille / 1000.0});
    tamor::perf::PipelineChain chain(tamor::perf::PipelineStream::config(), stream);

    pushAll(chain, arriving);
    chain.restart();
    const int64_t framesBefore = chain.counts().frames;

    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    pushAll(chain, arriving);
    CALLGRIND_TOGGLE_COLLECT;

    const auto& c = chain.counts();
    std::printf("datagrams %zu frames %lld lossy %lld mismatches %lld recoveries %lld drops %lld\n",
                arriving.size(), static_cast<long long>(c.frames - framesBefore),
                static_cast<long long>(c.framesWithLoss), static_cast<long long>(c.mismatches),
                static_cast<long long>(c.recoveries), static_cast<long long>(c.drops));
    return c.mismatches == 0 && c.frames > framesBefore ? 0 : 1;
}
