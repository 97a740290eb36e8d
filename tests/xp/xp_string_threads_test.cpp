// Strings whose buffers are shared across threads: reference counts and per-thread empty
// strings under real concurrency.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/xp/xp_string_layout.h"
#include "xp/XpString.h"

namespace {

using Str = XpStringT<char>;

// The worker's two default strings get one buffer that differs from this thread's; a temporary
// made here afterwards still gets this thread's buffer.
TEST(XpStringThreadsTest, EachThreadHasItsOwnEmptyString) {
    Str mine;
    const _XpStringBuffer<char>* theirs[2] = {nullptr, nullptr};
    std::thread worker([&] {
        Str a;
        Str b;
        theirs[0] = BufferOf(a);
        theirs[1] = BufferOf(b);
    });
    worker.join();
    EXPECT_EQ(theirs[0], theirs[1]);
    EXPECT_NE(theirs[0], BufferOf(mine));
    EXPECT_EQ(BufferOf(Str()), BufferOf(mine));
}

// Six threads copy, assign and compare one shared string 2000 times each; once all have joined,
// the source's count must be back to 1, so every reference taken was given back.
TEST(XpStringThreadsTest, SharedBuffersSurviveCopiesAndReleasesOnManyThreads) {
    const Str source("a text shared by every thread");
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Str empty;  // first default string of this thread
            for (int i = 0; i < kRounds; ++i) {
                Str copy(source);
                Str again;
                again = copy;
                if (again != "a text shared by every thread") {
                    ++mismatches;
                }
                // For t from 0 to 5, i % 7 == t picks some rounds on every thread; AppendFormat
                // then unshares again, never touching source.
                if (i % 7 == t) {
                    again.AppendFormat("-%d", i);  // private copy on this thread only
                }
                Str fresh;
                // Assigning the thread's empty string to a fresh default string counts references
                // on the per-thread empty buffer alongside the shared one.
                fresh = empty;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(BufferOf(source)->m_refCount, 1);
    EXPECT_STREQ(source, "a text shared by every thread");
}

}  // namespace
