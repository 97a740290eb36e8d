// Heap allocations of the synchronous receive chain (analysis, decrypt and verify, in-order
// check with block assembly, recovery, restore) per datagram once the chain is warm.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <vector>

#include "bench/pipeline/pipeline_chain.h"
#include "bench/pipeline/pipeline_stream.h"
#include "tests/alloc/allocation_counter.h"

namespace tamor::alloctest {
namespace {

using perf::LossPattern;
using perf::PipelineChain;
using perf::PipelineStream;

struct Case {
    const char* name;
    LossPattern loss;
    // Upper bound of operator new calls per arriving datagram that holds today (see below).
    double bound;
};

// A copy of the counters: reading them must not allocate inside the counted pass.
int64_t framesOf(const PipelineChain& chain) {
    return chain.counts().frames;
}

TEST(SteadyStateAllocation, PerDatagramOnceWarm) {
    // Today every datagram costs one allocation: the parsed header is a shared record made for
    // each packet (TamorHeader::parse). A block that goes to recovery adds its slot map and slice
    // record (FecBlockAssembly, once per lossy block, about 0.2 per datagram at one loss per
    // block). The bounds catch any new per-packet allocation; lower them as these go.
    const std::vector<Case> cases = {
        {"no loss", {}, 1.0},
        {"one slice lost per block", {.perBlock = 1}, 1.3},
        {"two slices lost per block", {.perBlock = 2}, 1.3},
        {"5 % random loss", {.randomRate = 0.05, .seed = 3}, 1.3},
    };
    const PipelineStream stream(30, 40'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::span<const uint8_t>> arriving = stream.arriving(c.loss);
        PipelineChain chain(PipelineStream::config(), stream);
        for (int warmUp = 0; warmUp < 2; ++warmUp) {
            for (const auto& d : arriving) {
                chain.push(d);
            }
            chain.restart();
        }
        const int64_t framesBefore = framesOf(chain);

        int64_t allocations = 0;
        {
            AllocationScope scope;
            for (const auto& d : arriving) {
                chain.push(d);
            }
            allocations = scope.count();
        }

        EXPECT_EQ(framesOf(chain) - framesBefore, stream.frameCount());
        EXPECT_EQ(chain.counts().mismatches, 0);
        const double perDatagram =
            static_cast<double>(allocations) / static_cast<double>(arriving.size());
        std::printf("[ alloc    ] %-28s %zu datagrams, %lld allocations, %.3f per datagram\n",
                    c.name, arriving.size(), static_cast<long long>(allocations), perDatagram);
        EXPECT_LE(perDatagram, c.bound);
    }
}

}  // namespace
}  // namespace tamor::alloctest
