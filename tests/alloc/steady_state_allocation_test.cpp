// Heap allocations of the synchronous receive chain (analysis, decrypt and verify, in-order
// check with block assembly, recovery, restore) per datagram once the chain is warm.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <span>
#include <thread>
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
    // Upper bound of operator new calls per arriving datagram (see below).
    double bound;
};

// The counter itself: without it every bound below would pass on zero. The allocations escape
// into `kept` so the compiler cannot drop them.
TEST(AllocationScope, CountsThisThreadOnly) {
    static std::vector<std::unique_ptr<int64_t>> kept;
    kept.reserve(200);
    int64_t here = 0;
    int64_t withThread = 0;
    {
        AllocationScope scope;
        kept.push_back(std::make_unique<int64_t>(7));
        here = scope.count();
    }
    {
        AllocationScope scope;
        std::thread other([] {
            for (int i = 0; i < 100; ++i) {
                kept.push_back(std::make_unique<int64_t>(i));
            }
        });
        other.join();
        withThread = scope.count();
    }
    kept.clear();
    EXPECT_EQ(here, 1);
    // Starting the thread allocates its state here; its own work is not counted.
    EXPECT_LT(withThread, 100);
}

TEST(SteadyStateAllocation, PerDatagramOnceWarm) {
    // A datagram allocates nothing once the chain is warm. A block that goes to recovery still
    // costs three (FecBlockAssembly::closeForRecovery: the slot map copy and the slice record),
    // hence the bounds of the lossy cases. malloc calls inside OpenSSL (two per datagram, HMAC)
    // are not seen here; scripts/run_callgrind.sh --allocs counts those.
    const std::vector<Case> cases = {
        {"no loss", {}, 0.0},
        {"one slice lost per block", {.perBlock = 1}, 0.31},
        {"two slices lost per block", {.perBlock = 2}, 0.31},
        {"5 % random loss", {.randomRate = 0.05, .seed = 3}, 0.31},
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
        const int64_t framesBefore = chain.counts().frames;

        int64_t allocations = 0;
        {
            AllocationScope scope;
            for (const auto& d : arriving) {
                chain.push(d);
            }
            allocations = scope.count();
        }

        EXPECT_EQ(chain.counts().frames - framesBefore, stream.frameCount());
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
