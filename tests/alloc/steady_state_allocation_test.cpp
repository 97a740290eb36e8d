// Heap allocations of the synchronous receive chain (analysis, decrypt and verify, in-order
// check with block assembly, recovery, restore) per datagram once the chain is warm.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
    // Upper bound of allocations per arriving datagram.
    double bound;
    // Every block's losses are within the parity count: every frame must arrive whole.
    bool recoverable;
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

// Without this the bounds below would pass on allocations made where they are not seen: the
// HMAC and the cipher live in OpenSSL, which allocates with malloc (or its own hook), not with
// operator new.
TEST(AllocationScope, CountsOpenSslAndMalloc) {
    ASSERT_TRUE(AllocationScope::countsOpenSsl());
    int64_t openSsl = 0;
    {
        AllocationScope scope;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        openSsl = scope.count();
        EVP_MD_CTX_free(ctx);
    }
    EXPECT_GE(openSsl, 1);
    if (AllocationScope::countsMalloc()) {
        static void* volatile kept = nullptr;
        int64_t plain = 0;
        {
            AllocationScope scope;
            kept = std::malloc(24);
            plain = scope.count();
        }
        std::free(kept);
        EXPECT_EQ(plain, 1);
    }
}

TEST(SteadyStateAllocation, PerDatagramOnceWarm) {
    // A protected stream (AES-CTR, HMAC tag on every datagram, FEC 10 + 2): once the chain is
    // warm, a datagram allocates nothing, and neither does a block that goes to recovery nor a
    // frame that arrives with a loss record.
    const std::vector<Case> cases = {
        {"no loss", {}, 0.0, true},
        {"one slice lost per block", {.perBlock = 1}, 0.0, true},
        {"two slices lost per block", {.perBlock = 2}, 0.0, true},
        {"5 % random loss within reach",
         {.randomRate = 0.05, .seed = 3, .randomCap = 2},
         0.0,
         true},
        {"1 per block + 10 % random within reach",
         {.perBlock = 1, .randomRate = 0.10, .seed = 5, .randomCap = 1},
         0.0,
         true},
        {"5 % random loss", {.randomRate = 0.05, .seed = 3}, 0.0, false},
    };
    std::printf("[ alloc    ] counting %s\n", AllocationScope::counted());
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
        if (c.recoverable) {
            EXPECT_EQ(chain.counts().framesWithLoss, 0);
            EXPECT_EQ(chain.counts().recoveryFailures, 0);
        }
        const double perDatagram =
            static_cast<double>(allocations) / static_cast<double>(arriving.size());
        std::printf("[ alloc    ] %-38s %zu datagrams, %lld allocations, %.3f per datagram\n",
                    c.name, arriving.size(), static_cast<long long>(allocations), perDatagram);
        EXPECT_LE(perDatagram, c.bound);
    }
}

}  // namespace
}  // namespace tamor::alloctest
