// Waits for one and for all of several objects, released by other threads, with time-outs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "xp/XpMultiWaiter.h"

namespace {

// This bound also caps the guard thread in the time-out test, so a wait that ignores its limit
// cannot hang the run.
constexpr unsigned int kBound = 20;  // seconds; far above any wait that should succeed

// A semaphore of one unit: locked when its count is 0.
struct Unit : XpSemaphore {
    explicit Unit(bool free) : XpSemaphore(free ? 1 : 0, 1) {}
    // Lock(0) tries without waiting. If it succeeds, the unit is given back at once, so probing
    // leaves the count unchanged.
    bool isFree() {
        if (Lock(0) != 0) {
            return false;
        }
        Unlock();
        return true;
    }
};

TEST(XpMultiLockOne, TakesTheFirstFreeObjectWithoutWaiting) {
    Unit a(true), b(true);
    XpSemaphore wake(0, XP_WAIT_FOREVER);
    {
        // Both units are free, so index 0 is taken and b is left untouched. With a first argument
        // of true, the taken object is unlocked when the waiter is destroyed.
        XpMultiLockOne one(true, &a, &b, wake, kBound);
        EXPECT_EQ(one.GetError(), 0);
        EXPECT_EQ(one.GetLockedIndex(), 0);
        EXPECT_FALSE(a.isFree());
        EXPECT_TRUE(b.isFree());
    }
    EXPECT_TRUE(a.isFree());  // unlocked on destruction
    Unit busy(false), free(true);
    // The busy unit is skipped and index 1 is taken. With false, "free" stays locked after the
    // waiter goes.
    XpMultiLockOne second(false, &busy, &free, wake, kBound);
    EXPECT_EQ(second.GetLockedIndex(), 1);
    EXPECT_FALSE(free.isFree());
}

TEST(XpMultiLockOne, TimesOutHoldingNothing) {
    Unit a(false), b(false);
    XpSemaphore wake(0, XP_WAIT_FOREVER);
    for (unsigned int timeout : {0u, 1u}) {
        XpMultiLockOne one(true, &a, &b, wake, timeout);
        EXPECT_EQ(one.GetError(), 0x8201);
        EXPECT_EQ(one.GetLockedIndex(), -1);
    }
    // No listener is left behind: releasing now touches no waiter.
    a.Unlock();
    b.Unlock();
    EXPECT_TRUE(a.isFree());
    EXPECT_TRUE(b.isFree());
}

TEST(XpMultiLockOne, WakesWhenAnotherThreadReleasesAnObject) {
    for (int which = 0; which < 2; ++which) {
        Unit a(false), b(false);
        XpSemaphore wake(0, XP_WAIT_FOREVER);
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (which == 0 ? a : b).Unlock();
        });
        // The constructor blocks until the releaser's Unlock, about 50 ms later. The waiter then
        // takes that unit, so both end locked.
        XpMultiLockOne one(false, &a, &b, wake, kBound);
        releaser.join();
        EXPECT_EQ(one.GetError(), 0);
        EXPECT_EQ(one.GetLockedIndex(), which);
        EXPECT_FALSE(a.isFree());
        EXPECT_FALSE(b.isFree());
    }
}

TEST(XpMultiLockOne, EmptyListWaitsUntilTheWakeUpFails) {
    std::vector<XpComboSyncObject*> none;
    XpSemaphore wake(0, XP_WAIT_FOREVER);
    // With nothing to wait for, only the time-out of 0 can end the wait.
    XpMultiLockOne one(true, none, wake, 0);
    EXPECT_EQ(one.GetError(), 0x8201);
    EXPECT_EQ(one.GetLockedIndex(), -1);
}

TEST(XpMultiLockOne, ManyWaitersShareTheReleasedObjects) {
    constexpr int kObjects = 3, kWaiters = 6;
    std::vector<Unit*> units;
    std::vector<XpComboSyncObject*> list;
    for (int i = 0; i < kObjects; ++i) {
        units.push_back(new Unit(false));
        list.push_back(units.back());
    }
    std::atomic<int> served{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w) {
        // Each waiter has its own wake semaphore. With false, its unlock-on-destruction does not
        // apply, so it unlocks its object by hand.
        waiters.emplace_back([&] {
            XpSemaphore wake(0, XP_WAIT_FOREVER);
            XpMultiLockOne one(false, list, wake, kBound);
            if (one.GetError() == 0) {
                ++served;
                // Hand the object on to the next waiter.
                list[one.GetLockedIndex()]->Unlock();
            }
        });
    }
    for (Unit* u : units) {
        u->Unlock();
    }
    for (auto& t : waiters) {
        t.join();
    }
    // Six waiters share three objects. Every unit ends free because each lock is matched by one
    // manual Unlock.
    EXPECT_EQ(served, kWaiters);
    for (Unit* u : units) {
        EXPECT_TRUE(u->isFree());
        delete u;
    }
}

TEST(XpMultiLockAll, LocksEveryObjectFromTheLastToTheFirst) {
    Unit a(true), b(true), c(true);
    std::vector<XpComboSyncObject*> list{&a, &b, &c};
    XpSemaphore wake(0, XP_WAIT_FOREVER);
    {
        XpMultiLockAll all(true, list, wake, kBound);
        EXPECT_EQ(all.GetError(), 0);
        // The indices come back in locking order, last object first.
        EXPECT_EQ(all.GetLockedIndice(), (std::vector<int32_t>{2, 1, 0}));
        EXPECT_FALSE(a.isFree());
        EXPECT_FALSE(c.isFree());
    }
    EXPECT_TRUE(a.isFree());
    EXPECT_TRUE(b.isFree());
    EXPECT_TRUE(c.isFree());
    std::vector<XpComboSyncObject*> none;
    // An empty list succeeds at once with no indices, even with a time-out of 0.
    XpMultiLockAll empty(true, none, wake, 0);
    EXPECT_EQ(empty.GetError(), 0);
    EXPECT_TRUE(empty.GetLockedIndice().empty());
}

TEST(XpMultiLockAll, TimeOutKeepsWhatItLockedUntilDestruction) {
    Unit a(true), held(false), c(true);
    std::vector<XpComboSyncObject*> list{&a, &held, &c};
    XpSemaphore wake(0, XP_WAIT_FOREVER);
    {
        XpMultiLockAll all(true, list, wake, 1);
        EXPECT_EQ(all.GetError(), 0x8201);
        // c and then a are locked while "held" never frees, and the wait still ends with 0x8201.
        // With true, both are released on destruction.
        EXPECT_EQ(all.GetLockedIndice(), (std::vector<int32_t>{2, 0}));
        EXPECT_FALSE(a.isFree());
        EXPECT_FALSE(c.isFree());
    }
    EXPECT_TRUE(a.isFree());
    EXPECT_TRUE(c.isFree());
    {
        XpMultiLockAll keep(false, list, wake, 0);
        EXPECT_EQ(keep.GetError(), 0x8201);
    }
    // The time-out of 0 again locks a and c. With false they stay locked, so the test releases
    // them itself.
    EXPECT_FALSE(a.isFree());  // without the flag nothing is unlocked
    a.Unlock();
    c.Unlock();
}

TEST(XpMultiLockAll, GathersObjectsReleasedOneByOneOnOtherThreads) {
    Unit a(false), b(false), c(false);
    XpRwLock rw;
    XpManualEvent event(false);
    // The read hold keeps rw unavailable to the waiter until the releaser's last step.
    ASSERT_EQ(rw.RdLock(0), 0);
    std::vector<XpComboSyncObject*> list{&a, &rw, &b, &event, &c};
    XpSemaphore wake(0, XP_WAIT_FOREVER);
    std::thread releaser([&] {
        for (XpComboSyncObject* o : std::vector<XpComboSyncObject*>{&c, &a, &event, &b}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            o->Unlock();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rw.Unlock();  // the reader's hold
    });
    XpMultiLockAll all(true, list, wake, kBound);
    releaser.join();
    EXPECT_EQ(all.GetError(), 0);
    std::vector<int32_t> indices = all.GetLockedIndice();
    std::sort(indices.begin(), indices.end());
    // The release order depends on timing, so the indices are sorted before the comparison.
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

// Wake-ups that bring no success must not extend the wait past its time-out: a second
// thread keeps waking the waiter far longer than the limit.
TEST(XpMultiWaitTimeOut, EndsByItsLimitDespiteFruitlessWakeUps) {
    for (bool forAll : {false, true}) {
        SCOPED_TRACE(forAll ? "all" : "one");
        XpRwLock rw;  // read-held throughout: its write lock is never free
        ASSERT_EQ(rw.RdLock(0), 0);
        XpManualEvent noise(false);
        std::atomic<bool> done{false};
        std::atomic<bool> stoppedByGuard{false};
        std::thread waker([&] {
            // If the waiter never ends, the waker stops itself after kBound seconds and records
            // this in stoppedByGuard.
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(kBound);
            while (!done) {
                if (std::chrono::steady_clock::now() > guard) {
                    stoppedByGuard = true;
                    break;
                }
                // Another reader comes and goes: each release wakes the waiter.
                if (rw.RdLock(0) == 0) {
                    rw.Unlock();
                }
                // Setting and clearing the event pulses it without leaving it set.
                noise.SetOk(true);
                noise.SetOk(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        xperr error = 0;
        if (forAll) {
            std::vector<XpComboSyncObject*> list{&rw, &noise};
            XpSemaphore wake(0, XP_WAIT_FOREVER);
            XpMultiLockAll all(true, list, wake, 1);
            error = all.GetError();
        } else {
            std::vector<XpComboSyncObject*> list{&rw};
            XpSemaphore wake(0, XP_WAIT_FOREVER);
            XpMultiLockOne one(true, list, wake, 1);
            error = one.GetError();
        }
        // This is set only after the waiter returns, so the waker keeps pulsing for the whole
        // wait.
        done = true;
        waker.join();
        EXPECT_EQ(error, 0x8201);
        EXPECT_FALSE(stoppedByGuard);
        // This drops the read hold taken at the start of the iteration.
        rw.Unlock();
    }
}

}  // namespace
