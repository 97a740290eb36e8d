// Copies of one shared pointer made and dropped on several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "xp/XpSharedPtr.h"

namespace {

struct Base {
    virtual ~Base() = default;
};

struct Counted : Base {
    // alive_ counts the Counted objects still in existence: the constructor adds one and the
    // destructor takes it back, so the tests read 0 only once the object has been destroyed.
    explicit Counted(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
    ~Counted() override { --alive_; }
    std::atomic<int>& alive_;
};

TEST(XpSharedPtr, LastCopyDeletesTheObjectAcrossThreads) {
    std::atomic<int> alive{0};
    {
        XpSharedPtr<Base> empty;
        EXPECT_FALSE(empty);
        XpSharedPtr<Counted> p(new Counted(alive));
        XpSharedPtr<Base> base = p;
        EXPECT_EQ(alive, 1);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            // The lambda captures base by value, so each of the four threads owns its own copy,
            // then makes 1000 copy-constructions and 1000 assignments while the others do the
            // same.
            threads.emplace_back([base] {
                for (int j = 0; j < 1000; ++j) {
                    XpSharedPtr<Base> copy = base;
                    XpSharedPtr<Base> other;
                    other = copy;
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        // After the joins the object must still be alive, because p and base still hold it.
        EXPECT_EQ(alive, 1);
        p = XpSharedPtr<Counted>();
        EXPECT_EQ(alive, 1);  // base still holds it
    }
    // Leaving the scope destroys base and p, and the virtual destructor of Base lets a deletion
    // through Base run ~Counted.
    EXPECT_EQ(alive, 0);
}

TEST(XpSharedPtr, LastReleaseOnAnotherThread) {
    std::atomic<int> alive{0};
    // The owner is heap-allocated so that another thread can destroy it.
    XpSharedPtr<Base>* last = new XpSharedPtr<Base>(new Counted(alive));
    {
        XpSharedPtr<Base> local = *last;
        std::thread t([last] { delete last; });
        t.join();
        // Deleting the heap owner on the other thread leaves the object alive, because local still
        // holds it.
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
}

}  // namespace
