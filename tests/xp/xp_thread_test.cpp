/*
 * Exercises the XpThread API: a thread is started with XpThreadAllocAndBegin and collected with
 * XpThreadJoinAndFree, which hands back the thread function's result or exit code as an unsigned
 * long, or an error code when the join is refused. The tests cover join results, refused
 * self-joins, identity comparison and the fixed default priority, and locale setup in started
 * threads. They also cover a recursive XpSingleLock on an XpCriticalSection shared by eight
 * threads, native thread IDs checked against pthread_self, and sleep length. Shared test structs
 * live on the test's stack, so every thread is joined before its test returns.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xp/XpThread.h"

namespace {

// Returns its argument unchanged, so the join result can be compared with the address that was
// passed in.
void* returnArgument(void* argument) {
    return argument;
}

// Leaves through XpThreadEnd(-1) instead of returning, so the join reports the exit code rather
// than a returned pointer.
void* endWithMinusOne(void*) {
    XpThreadEnd(-1);
}

TEST(XpThreadTest, JoinGivesTheThreadsResult) {
    int marker = 0;
    XpThread* returning = XpThreadAllocAndBegin(returnArgument, &marker);
    ASSERT_NE(returning, nullptr);
    // The returned pointer comes back as an unsigned long, so it is compared with the address cast
    // the same way.
    EXPECT_EQ(XpThreadJoinAndFree(returning), reinterpret_cast<unsigned long>(&marker));

    XpThread* ended = XpThreadAllocAndBegin(endWithMinusOne, nullptr);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(XpThreadJoinAndFree(ended), ~0UL) << "sign-extended to pointer width";

    // Joining a null thread yields the code 0x8206 instead of a result.
    EXPECT_EQ(XpThreadJoinAndFree(nullptr), 0x8206UL);
}

// Shared by the test and a thread that tries to join itself; `started` makes the thread wait until
// the test has stored `self`, which XpThreadAllocAndBegin only returns after the thread may
// already be running.
struct SelfJoin {
    XpThread* self = nullptr;
    XpSemaphore started{0, 1};
    unsigned long result = 0;
    bool current = false;
};

void* joinSelf(void* raw) {
    auto* s = static_cast<SelfJoin*>(raw);
    s->started.Lock(XP_WAIT_FOREVER);  // until `self` is stored
    // Recorded from inside the thread and checked only after the final join, when the write is
    // visible to the test.
    s->current = s->self->IsCurrent();
    // The self-join is refused with 0x8205 and leaves the object alive for the join in the test.
    s->result = XpThreadJoinAndFree(s->self);
    return nullptr;
}

TEST(XpThreadTest, AThreadCannotJoinItself) {
    SelfJoin s;
    s.self = XpThreadAllocAndBegin(joinSelf, &s);
    ASSERT_NE(s.self, nullptr);
    // Released only after `s.self` is assigned; earlier, joinSelf could read a null pointer.
    s.started.Unlock();
    EXPECT_FALSE(s.self->IsCurrent());
    // The object stays valid after the refused self-join, so it can be joined from here.
    EXPECT_EQ(XpThreadJoinAndFree(s.self), 0UL);
    EXPECT_EQ(s.result, 0x8205UL);
    EXPECT_TRUE(s.current);
}

// The event starts unset, so both threads block in waitForRelease and stay alive while they are
// compared and their priority is changed.
struct Blocked {
    XpManualEvent release{false};
};

void* waitForRelease(void* raw) {
    static_cast<Blocked*>(raw)->release.Lock();
    return nullptr;
}

TEST(XpThreadTest, ThreadsCompareByIdentityAndKeepThePolicysPriority) {
    Blocked b;
    XpThread* a = XpThreadAllocAndBegin(waitForRelease, &b);
    XpThread* c = XpThreadAllocAndBegin(waitForRelease, &b);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    // == compares thread identity, so two live threads started from the same function differ.
    EXPECT_TRUE(*a == *a);
    EXPECT_FALSE(*a == *c);

    // The default policy accepts priority 0 only.
    EXPECT_EQ(a->GetPriority(), 0);
    EXPECT_EQ(a->SetPriority(0), 0);
    // Any other value, and any step up or down, is refused with 0x8207; the check at the end shows
    // the priority stays 0.
    EXPECT_EQ(a->SetPriority(5), 0x8207);
    EXPECT_EQ(a->RaisePriority(), 0x8207);
    EXPECT_EQ(a->LowerPriority(), 0x8207);
    EXPECT_EQ(a->GetPriority(), 0);

    // Setting the manual event releases both waiters at once; without it both joins would block
    // forever.
    b.release.SetOk(true);
    EXPECT_EQ(XpThreadJoinAndFree(a), 0UL);
    EXPECT_EQ(XpThreadJoinAndFree(c), 0UL);
}

// Queries the calling thread's view of the LC_ALL locale; the null argument reads it without
// changing it.
void* localeName(void* out) {
    *static_cast<std::string*>(out) = setlocale(LC_ALL, nullptr);
    return nullptr;
}

TEST(XpThreadTest, StartedThreadsTakeTheEnvironmentsLocale) {
    // Set before the thread starts, so the locale it reports must come from the environment at
    // that moment.
    ASSERT_EQ(setenv("LC_ALL", "C.UTF-8", 1), 0);
    std::string seen;
    XpThread* t = XpThreadAllocAndBegin(localeName, &seen);
    ASSERT_NE(t, nullptr);
    XpThreadJoinAndFree(t);
    EXPECT_EQ(seen, "C.UTF-8");
    // The locale is process-wide, so it is reset together with the variable or later tests would
    // run in C.UTF-8.
    setlocale(LC_ALL, "C");
    unsetenv("LC_ALL");
}

// `value` is only touched under `lock`; `distinctIds` counts threads whose native ID is non-zero
// and equals pthread_self.
struct Counter {
    XpCriticalSection lock;
    long value = 0;
    std::atomic<int> distinctIds{0};
};

void* addUnderLock(void* raw) {
    auto* c = static_cast<Counter*>(raw);
    const unsigned long id = XpGetCurrentNativeThreadID();
    if (id != 0 && id == static_cast<unsigned long>(pthread_self())) {
        ++c->distinctIds;
    }
    for (int i = 0; i < 5000; ++i) {
        XpSingleLock hold(&c->lock);
        // Taking the same section twice from one thread must not deadlock; both guards release at
        // the end of each iteration.
        XpSingleLock again(&c->lock);  // recursive
        ++c->value;
        // Yields ten times per thread (i = 0, 512, …, 4608) so the threads interleave inside the
        // locked loop.
        if (i % 512 == 0) {
            XpThreadYield();
        }
    }
    return reinterpret_cast<void*>(id);
}

TEST(XpThreadTest, ManyThreadsStartedAndJoined) {
    Counter counter;
    std::vector<XpThread*> threads;
    for (int i = 0; i < 8; ++i) {
        threads.push_back(XpThreadAllocAndBegin(addUnderLock, &counter));
        ASSERT_NE(threads.back(), nullptr);
    }
    std::vector<unsigned long> ids;
    for (XpThread* t : threads) {
        ids.push_back(XpThreadJoinAndFree(t));
    }
    // 8 threads × 5000 increments = 40000; any lost update would show as a smaller total.
    EXPECT_EQ(counter.value, 8 * 5000);
    EXPECT_EQ(counter.distinctIds.load(), 8);
    EXPECT_NE(XpGetCurrentNativeThreadID(), 0UL);
    for (unsigned long id : ids) {
        // No worker's ID may equal the main thread's.
        EXPECT_NE(id, XpGetCurrentNativeThreadID());
    }
}

TEST(XpThreadTest, SleepLastsAtLeastItsLength) {
    const auto start = std::chrono::steady_clock::now();
    // Measured on the steady clock so wall-clock changes cannot shorten the interval; the argument
    // is in milliseconds.
    XpThreadSleep(150);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    XpThreadSleep(0);
    // The guard is only constructed and destroyed; the test checks that doing so completes.
    XpTempFpuRcReset scoped;
}

}  // namespace
