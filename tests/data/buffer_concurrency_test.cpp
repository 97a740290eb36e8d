/*
 * Checks that a failure armed with Buffer::failNextCreate for one name is used up by exactly one
 * of eight threads racing Buffer::create under that name; the others succeed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "rxlib/data/buffer.h"

namespace tamor {
namespace {

// Workers create buffers concurrently; an armed failure must fire for exactly one of them.
TEST(BufferConcurrencyTest, ArmedFailureFiresOnceAcrossThreads) {
    constexpr int kThreads = 8;
    Buffer::failNextCreate("shared");
    std::atomic<int> failures{0};
    // The threads spin on go, so their creates start at about the same moment, only after every
    // thread exists.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            try {
                Buffer::create(16, "shared");
            } catch (const std::bad_alloc&) {
                failures.fetch_add(1);
            }
        });
    }
    go.store(true);
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 1);
}

}  // namespace
}  // namespace tamor
