// Locks, events and semaphores under real threads. Waits that must block are shown by a
// second thread that is still blocked after the first has done its part; no test asserts how
// long anything took, except that a timed wait lasts at least its time-out.

#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "xp/XpMultiWaiter.h"
#include "xp/XpThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Spins (yielding) until `done` holds; the bound keeps a broken lock from hanging the suite.
template <class Pred>
bool eventually(Pred done) {
    // Polls every millisecond and gives up after 20 seconds, so callers wrap it in ASSERT_TRUE to
    // fail instead of hanging.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Gives a thread that should stay blocked a fair chance to (wrongly) get through.
void settle() {
    // A thread that wrongly gets through within these 50 ms is caught; one that would pass later
    // is not.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(XpSyncTest, PthreadErrorsTranslate) {
    // EBUSY and ETIMEDOUT map to one code, and EAGAIN, ENOMEM and EDEADLK to another; success
    // stays 0.
    const std::pair<int, xperr> cases[] = {
        {0, 0},           {EPERM, 0x8202},     {EBUSY, 0x8201},
        {EINVAL, 0x8206}, {ETIMEDOUT, 0x8201}, {EAGAIN, 0x8200},
        {ENOMEM, 0x8200}, {EDEADLK, 0x8200},
    };
    for (const auto& [err, code] : cases) {
        EXPECT_EQ(xperrFromPthreadErr(err), code) << err;
    }
}

// Lock plus TryLock on the owner makes two holds, so one Unlock still leaves the section held
// against another thread. After the second Unlock a helper thread takes and releases it, and an
// Unlock from this thread, which then owns nothing, is refused.
TEST(XpSyncTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
    XpCriticalSection cs;
    ASSERT_EQ(cs.Lock(), 0);
    ASSERT_EQ(cs.TryLock(), 0);  // again on the owning thread
    xperr other = -1;
    std::thread([&] { other = cs.TryLock(); }).join();
    EXPECT_EQ(other, XPERR_SYNC_BUSY);
    EXPECT_EQ(cs.Unlock(), 0);
    std::thread([&] { other = cs.TryLock(); }).join();
    EXPECT_EQ(other, XPERR_SYNC_BUSY) << "still held once";
    EXPECT_EQ(cs.Unlock(), 0);
    std::thread([&] {
        other = cs.TryLock();
        cs.Unlock();
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(cs.Unlock(), XPERR_SYNC_NOT_PERMITTED) << "not owned";
}

TEST(XpSyncTest, ScopedLocksUnlockOnlyWhatTheyLocked) {
    // A scoped lock built on a null object reports no error.
    XpSingleLock none(nullptr);
    EXPECT_EQ(none.GetError(), 0);
    XpReadLock noRead(nullptr);
    EXPECT_EQ(noRead.GetError(), 0);

    XpManualEvent event(false);
    {
        XpSingleLock failed(&event, 0);
        EXPECT_EQ(failed.GetError(), XPERR_SYNC_BUSY);
    }  // a failed lock is not unlocked: Unlock would have signalled the event
    EXPECT_EQ(event.TryLock(), XPERR_SYNC_BUSY);

    XpRwLock rw;
    {
        // A read hold blocks a write even from the same thread.
        XpReadLock read(&rw, 0);
        EXPECT_EQ(read.GetError(), 0);
        EXPECT_EQ(rw.TryLock(), XPERR_SYNC_BUSY);
    }
    // The read lock's scope has ended, so this thread takes the write hold that the refused read
    // below runs into.
    EXPECT_EQ(rw.TryLock(), 0);
    {
        XpReadLock refused(&rw, 0);  // the writer itself cannot read
        EXPECT_EQ(refused.GetError(), XPERR_SYNC_BUSY);
    }
    EXPECT_EQ(rw.Unlock(), 0);
    // The write hold taken here is released by the scoped lock's destructor at the end of the
    // test.
    XpSingleLock write(&rw);
    EXPECT_EQ(write.GetError(), 0);
}

// One SetOk(true) frees all four blocked waiters; while set, every Lock, timed or not, returns at
// once, and SetOk(false) resets it.
TEST(XpSyncTest, ManualEventStaysSignalledUntilReset) {
    XpManualEvent event(false);
    EXPECT_EQ(event.TryLock(), XPERR_SYNC_BUSY);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (event.Lock() == 0) {
                ++released;
            }
        });
    }
    settle();
    EXPECT_EQ(released.load(), 0);
    event.SetOk(true);
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(released.load(), 4);
    EXPECT_EQ(event.Lock(), 0);
    EXPECT_EQ(event.Lock(5), 0);
    EXPECT_EQ(event.TryLock(), 0);
    event.SetOk(false);
    EXPECT_EQ(event.TryLock(), XPERR_SYNC_BUSY);
    EXPECT_EQ(event.Unlock(), 0);  // signals
    EXPECT_EQ(event.TryLock(), 0);
}

TEST(XpSyncTest, TimedWaitsEndByTheirTimeOut) {
    XpManualEvent event(false);
    XpSemaphore semaphore(0, 1);
    XpRwLock rw;
    XpRwLockEx rwEx;
    std::thread reader([&] {
        rw.RdLock(XP_WAIT_FOREVER);
        rwEx.RdLock(XP_WAIT_FOREVER);
    });
    reader.join();  // the read holds outlive the thread: writers stay busy

    // Each Lock(1) must run out its whole time-out; four of them taking at least four seconds
    // means each lasted at least one.
    const auto start = Clock::now();
    EXPECT_EQ(event.Lock(1), XPERR_SYNC_BUSY);
    EXPECT_EQ(semaphore.Lock(1), XPERR_SYNC_BUSY);
    EXPECT_EQ(rw.Lock(1), XPERR_SYNC_BUSY);
    EXPECT_EQ(rwEx.Lock(1), XPERR_SYNC_BUSY);
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(4));
}

TEST(XpSyncTest, SemaphoreCountsUpToItsMaximum) {
    XpSemaphore capped(0, 1);
    // Two Unlocks with a maximum of 1 leave one unit, not two.
    EXPECT_EQ(capped.Unlock(), 0);
    EXPECT_EQ(capped.Unlock(), 0);
    EXPECT_EQ(capped.Lock(0), 0);
    EXPECT_EQ(capped.Lock(0), XPERR_SYNC_BUSY);

    // A starting count of 2 plus 5 Unlocks gives exactly 7 units.
    XpSemaphore unbounded(2, 0xFFFFFFFF);
    for (int i = 0; i < 5; ++i) {
        unbounded.Unlock();
    }
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(unbounded.TryLock(), 0) << i;
    }
    EXPECT_EQ(unbounded.TryLock(), XPERR_SYNC_BUSY);
}

// A semaphore of maximum 1 is the automatic-reset event: each signal lets exactly one waiter
// through, and signals without waiters do not pile up.
TEST(XpSyncTest, SemaphoreOfOneActsAsAutoResetEvent) {
    XpSemaphore autoEvent(0, 1);
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (autoEvent.Lock() == 0) {
                ++through;
            }
        });
    }
    settle();
    EXPECT_EQ(through.load(), 0);
    // After each Unlock, wait until one more waiter is through, then settle to check that no
    // second one follows.
    for (int expected = 1; expected <= 3; ++expected) {
        autoEvent.Unlock();
        ASSERT_TRUE(eventually([&] { return through.load() == expected; }));
        settle();
        EXPECT_EQ(through.load(), expected) << "one signal, one waiter";
    }
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(autoEvent.TryLock(), XPERR_SYNC_BUSY) << "reset after the last waiter";
}

TEST(XpSyncTest, SemaphoreStressKeepsEveryUnit) {
    // Four producers and four consumers move 8000 units; consumers wait without time-out, so the
    // joins finish only if no Unlock is lost, and the final TryLock shows none is left over.
    XpSemaphore units(0, 0xFFFFFFFF);
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    std::atomic<int> consumed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kProducers; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < kPerProducer; ++n) {
                units.Unlock();
            }
        });
        threads.emplace_back([&] {
            for (int n = 0; n < kPerProducer; ++n) {
                if (units.Lock(XP_WAIT_FOREVER) == 0) {
                    ++consumed;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(consumed.load(), kProducers * kPerProducer);
    EXPECT_EQ(units.TryLock(), XPERR_SYNC_BUSY);
}

// This thread holds a read lock while a writer waits, then a second reader arrives; it must not
// get in before the writer has finished.
TEST(XpSyncTest, RwLockPrefersTheWaitingWriter) {
    XpRwLock rw;
    ASSERT_EQ(rw.RdLock(0), 0);
    EXPECT_EQ(rw.TryLock(), XPERR_SYNC_BUSY) << "TryLock returns at once while read";

    std::atomic<bool> writing{false};
    std::atomic<bool> lateReader{false};
    std::thread writer([&] {
        ASSERT_EQ(rw.Lock(XP_WAIT_FOREVER), 0);
        writing = true;
        // A second write Lock by the owning thread succeeds at once, so the writer needs two
        // Unlocks.
        ASSERT_EQ(rw.Lock(0), 0) << "recursive write";
        settle();
        writing = false;
        rw.Unlock();
        rw.Unlock();
    });
    settle();  // the writer now waits for the reader
    std::thread reader([&] {
        ASSERT_EQ(rw.RdLock(XP_WAIT_FOREVER), 0);  // queued behind the waiting writer
        // Seeing false means the writer already cleared the flag and released before this reader
        // got in.
        EXPECT_FALSE(writing.load());
        lateReader = true;
        rw.Unlock();
    });
    settle();
    EXPECT_FALSE(lateReader.load()) << "a waiting writer holds back new readers";
    EXPECT_FALSE(writing.load());
    rw.Unlock();  // the first reader leaves: the writer goes first
    writer.join();
    reader.join();
    EXPECT_TRUE(lateReader.load());
}

TEST(XpSyncTest, RwLockWriterThatTimesOutLetsHeldBackReadersIn) {
    XpRwLock rw;
    ASSERT_EQ(rw.RdLock(0), 0);
    std::atomic<bool> readerIn{false};
    // The writer gives up after its time-out while this thread's read hold remains.
    std::thread writer([&] { EXPECT_EQ(rw.Lock(1), XPERR_SYNC_BUSY); });
    settle();
    std::thread reader([&] {
        EXPECT_EQ(rw.RdLock(XP_WAIT_FOREVER), 0);
        readerIn = true;
        rw.Unlock();
    });
    writer.join();  // gives up while the first read hold stays
    // Once the writer's wait ends, the reader held back behind it gets in although this thread's
    // read hold is still there.
    ASSERT_TRUE(eventually([&] { return readerIn.load(); }));
    reader.join();
    rw.Unlock();
    EXPECT_EQ(rw.TryLock(), 0) << "the writer that gave up left nothing behind";
    rw.Unlock();
}

// The only reading thread may take a write hold on top of its reads, and a read taken then is one
// more write hold. The two Unlocks before the helper's read drop those write holds; the two after
// it drop the reads.
TEST(XpSyncTest, RwLockExUpgradesTheOnlyReader) {
    XpRwLockEx rw;
    ASSERT_EQ(rw.RdLock(0), 0);
    ASSERT_EQ(rw.RdLock(0), 0);  // recursive read
    EXPECT_EQ(rw.TryLock(), 0) << "the only reader may write";
    EXPECT_EQ(rw.TryRdLock(), 0) << "counts as a further write hold";

    xperr otherRead = -1;
    std::thread([&] { otherRead = rw.TryRdLock(); }).join();
    EXPECT_EQ(otherRead, XPERR_SYNC_BUSY);
    rw.Unlock();  // write holds first
    rw.Unlock();
    std::thread([&] {
        otherRead = rw.TryRdLock();
        rw.Unlock();
    }).join();
    EXPECT_EQ(otherRead, 0) << "only read holds remain";
    rw.Unlock();
    rw.Unlock();
    EXPECT_EQ(rw.TryLock(), 0);
    rw.Unlock();
}

TEST(XpSyncTest, RwLockExWriterWaitsForTwoReaders) {
    XpRwLockEx rw;
    XpManualEvent reading(false);
    XpManualEvent release(false);
    // other keeps a read hold until release is signalled; reading tells this thread that the hold
    // is in place.
    std::thread other([&] {
        rw.RdLock(XP_WAIT_FOREVER);
        reading.SetOk(true);
        release.Lock();
        rw.Unlock();
    });
    ASSERT_EQ(reading.Lock(), 0);
    ASSERT_EQ(rw.RdLock(0), 0);
    EXPECT_EQ(rw.TryLock(), XPERR_SYNC_BUSY) << "two reading threads";

    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        ASSERT_EQ(rw.Lock(XP_WAIT_FOREVER), 0);
        wrote = true;
        rw.Unlock();
    });
    settle();
    // A thread that already reads is not held back by the waiting writer.
    EXPECT_EQ(rw.RdLock(0), 0);
    rw.Unlock();
    EXPECT_FALSE(wrote.load());
    // This thread's reads are gone, but other still reads, so the writer stays blocked until
    // release.
    rw.Unlock();
    release.SetOk(true);
    writer.join();
    other.join();
    EXPECT_TRUE(wrote.load());
}

// Threads 0 and 3 (t % 3 == 0) write 300 times each, on both locks in turn: 2 × 2 × 300 = 1200
// increments. first and second are plain ints, so a reader that ever sees them differ was let in
// during a write.
TEST(XpSyncTest, ReaderWriterStressSeesNoTornState) {
    XpRwLock rw;
    XpRwLockEx rwEx;
    int first = 0;
    int second = 0;  // always equal to `first` outside a write hold
    std::atomic<int> torn{0};
    auto run = [&](XpComboSyncObject& lock, auto rdLock) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 300; ++i) {
                    if (t % 3 == 0) {
                        ASSERT_EQ(lock.Lock(XP_WAIT_FOREVER), 0);
                        ++first;
                        ++second;
                        lock.Unlock();
                    } else {
                        ASSERT_EQ(rdLock(), 0);
                        if (first != second) {
                            ++torn;
                        }
                        lock.Unlock();
                    }
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    };
    run(rw, [&] { return rw.RdLock(XP_WAIT_FOREVER); });
    run(rwEx, [&] { return rwEx.RdLock(XP_WAIT_FOREVER); });
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, 2 * 2 * 300);
    EXPECT_EQ(second, first);
}

TEST(XpSyncTest, ListenersAreWokenOncePerSignal) {
    // The wake-up semaphore is unbounded, so each wake leaves one unit; exactly one unit after
    // SetOk shows the listener added twice was woken once.
    XpSemaphore wakeUp(0, 0xFFFFFFFF);
    XpMultiWaiterBase waiter(wakeUp);
    EXPECT_EQ(waiter.GetError(), 0);
    XpManualEvent event(false);
    event.AddListener(&waiter);
    event.AddListener(&waiter);  // listed once
    event.SetOk(true);
    EXPECT_EQ(wakeUp.TryLock(), 0);
    EXPECT_EQ(wakeUp.TryLock(), XPERR_SYNC_BUSY);
    event.RemoveListener(&waiter);
    event.SetOk(true);
    // After RemoveListener, a signal leaves no unit.
    EXPECT_EQ(wakeUp.TryLock(), XPERR_SYNC_BUSY);
}

// Objects wake their listeners with their own lock held, so the lock order is always object
// before wake-up semaphore. Signalling, listening, unlisting and waiting run together here;
// ThreadSanitizer's deadlock detector reports any inversion of that order.
TEST(XpSyncTest, ListenerLockOrderHoldsUnderContention) {
    XpSemaphore wakeUp(0, 0xFFFFFFFF);
    XpMultiWaiterBase waiter(wakeUp);
    XpManualEvent event(false);
    XpSemaphore semaphore(0, 0xFFFFFFFF);
    XpRwLock rw;
    XpComboSyncObject* objects[] = {&event, &semaphore, &rw};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // listens and unlists, as a multi-object wait does
        while (!stop) {
            for (XpComboSyncObject* o : objects) {
                o->AddListener(&waiter);
            }
            // Lock(0) takes at most one unit without waiting, so this thread never blocks.
            wakeUp.Lock(0);
            for (XpComboSyncObject* o : objects) {
                o->RemoveListener(&waiter);
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
            event.SetOk(i % 2 == 0);
            semaphore.Unlock();
            semaphore.TryLock();
            if (rw.TryLock() == 0) {
                rw.Unlock();
            }
        }
        // Setting stop after 2000 rounds ends the other two loops.
        stop = true;
    });
    threads.emplace_back([&] {
        while (!stop) {
            if (rw.TryRdLock() == 0) {
                rw.Unlock();
            }
            event.TryLock();
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    // The test passes unless the threads deadlock or the sanitizer reports.
    SUCCEED();
}

}  // namespace
