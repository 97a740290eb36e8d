#include "rxlib/utils/worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tamor {
namespace {

using namespace std::chrono_literals;

// Holds a worker busy until released, so tests can queue behind a running job.
class Gate {
  public:
    void hold(Worker& w) {
        w.post([this] {
            entered_.set_value();
            released_.wait();
        });
        entered_.get_future().wait();
    }
    void release() { release_.set_value(); }

  private:
    std::promise<void> entered_;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

TEST(WorkerTest, RunsJobsInPostingOrder) {
    auto w = Worker::start("Tamor-T1");
    std::vector<int> seen;  // touched only on the worker
    JobFuture last;
    for (int i = 0; i < 200; ++i) {
        last = w->submit([&seen, i] { seen.push_back(i); });
    }
    ASSERT_EQ(last.wait(), JobStatus::Done);
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(seen[i], i);
    }
}

TEST(WorkerTest, DelayedJobsRunByDueTimeAfterImmediateOnes) {
    auto w = Worker::start("Tamor-T2");
    std::vector<std::string> seen;
    Gate gate;
    gate.hold(*w);  // everything below is queued before any of it can run
    // Delays far apart, so a loaded machine pausing the posting thread cannot reorder them.
    const auto posted = Worker::Clock::now();
    w->post([&] { seen.push_back("d300"); }, 300ms);
    w->post([&] { seen.push_back("d100a"); }, 100ms);
    w->post([&] { seen.push_back("now"); });
    JobFuture last = w->submit([&] { seen.push_back("d100b"); }, 100ms);
    JobFuture end = w->submit([&] { seen.push_back("d200"); }, 200ms);
    JobFuture latest = w->submit([] {}, 300ms);
    gate.release();
    ASSERT_EQ(latest.wait(), JobStatus::Done);
    // A delayed job never runs before its delay has passed on the monotonic clock.
    EXPECT_GE(Worker::Clock::now() - posted, 300ms);
    EXPECT_EQ(seen, (std::vector<std::string>{"now", "d100a", "d100b", "d200", "d300"}));
}

TEST(WorkerTest, FutureIsPendingUntilTheJobHasRun) {
    auto w = Worker::start("Tamor-T3");
    Gate gate;
    gate.hold(*w);
    JobFuture f = w->submit([] {});
    EXPECT_EQ(f.status(), JobStatus::Pending);
    JobFuture copy = f;
    gate.release();
    EXPECT_EQ(f.wait(), JobStatus::Done);
    EXPECT_EQ(copy.status(), JobStatus::Done);
    EXPECT_FALSE(JobFuture().valid());
}

TEST(WorkerTest, EndRequestGoesAheadOfQueuedJobsAndCancelsThem) {
    auto w = Worker::start("Tamor-T4");
    std::atomic<int> ran{0};
    auto capture = std::make_shared<int>(0);
    Gate gate;
    gate.hold(*w);
    std::vector<JobFuture> queued;
    for (int i = 0; i < 5; ++i) {
        queued.push_back(w->submit([&ran, capture] { ++ran; }));
    }
    queued.push_back(w->submit([&ran, capture] { ++ran; }, 1h));
    EXPECT_EQ(capture.use_count(), 7);

    w->requestEnd();
    // Cancelled while the running job still holds the worker: the request went ahead.
    for (const JobFuture& f : queued) {
        EXPECT_EQ(f.wait(), JobStatus::Cancelled);
    }
    EXPECT_EQ(capture.use_count(), 1);  // discarded jobs released what they captured
    EXPECT_TRUE(w->isEndRequested());

    gate.release();
    w->waitForEnd();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(w->post([&ran] { ++ran; }));
    EXPECT_EQ(w->submit([&ran] { ++ran; }).wait(), JobStatus::Cancelled);
    EXPECT_EQ(ran.load(), 0);
}

TEST(WorkerTest, RunningJobFinishesWhenEndIsRequested) {
    auto w = Worker::start("Tamor-T5");
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    JobFuture f = w->submit([&] {
        entered.set_value();
        release.get_future().wait();
        finished = true;
    });
    entered.get_future().wait();
    w->requestEnd();
    release.set_value();
    w->waitForEnd();
    EXPECT_EQ(f.wait(), JobStatus::Done);
    EXPECT_TRUE(finished.load());
}

TEST(WorkerTest, KnowsItsOwnThreadAndNames) {
    const std::string longName = "Tamor-PD-Uv-192.168.100.100:50000";
    auto w = Worker::start(longName);
    EXPECT_FALSE(w->isCurrent());
    bool current = false;
    std::string seenName;
    char osName[32] = {};
    w->submit([&] {
         current = w->isCurrent();
         seenName = std::string(Worker::currentName());
         pthread_getname_np(pthread_self(), osName, sizeof osName);
     }).wait();
    EXPECT_TRUE(current);
    EXPECT_EQ(seenName, longName);
    EXPECT_EQ(std::string(osName), Worker::osThreadName(longName));
    EXPECT_EQ(Worker::currentName(), "");
}

TEST(WorkerTest, OsThreadNameFitsFifteenCharacters) {
    struct Case {
        std::string full;
        std::string os;
    };
    const Case cases[] = {
        {"Tamor-VI", "Tamor-VI"},
        {"Tamor-DDv-12_0", "Tamor-DDv-12_0"},
        {"Tamor-PD-Uv-any:50000", "PD-Uv-any:50000"},
        {"Tamor-PD-Uv-192.168.100.100:50000", "PD-Uv-~00:50000"},
        {"a-very-long-name-without-prefix", "a-very~t-prefix"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Worker::osThreadName(c.full), c.os) << c.full;
        EXPECT_LE(Worker::osThreadName(c.full).size(), 15u);
    }
}

TEST(WorkerTest, LargeCapturesAndMoveOnlyJobsRun) {
    auto w = Worker::start("Tamor-T6");
    std::array<char, 200> big{};
    big[199] = 'x';
    char seen = 0;
    auto owned = std::make_unique<int>(7);
    int fromOwned = 0;
    w->submit([&seen, big] { seen = big[199]; }).wait();
    w->submit([&fromOwned, p = std::move(owned)] { fromOwned = *p; }).wait();
    EXPECT_EQ(seen, 'x');
    EXPECT_EQ(fromOwned, 7);
}

TEST(WorkerTest, LastHandleDroppedOnItsOwnWorker) {
    auto w = Worker::start("Tamor-T7");
    Worker* raw = w.get();
    std::promise<void> done;
    auto doneFuture = done.get_future();
    // The job owns the last handle; destroying it on the worker must not join itself.
    raw->post([h = std::move(w), &done]() mutable {
        h.reset();
        done.set_value();
    });
    EXPECT_EQ(doneFuture.wait_for(10s), std::future_status::ready);
}

TEST(WorkerTest, ManyThreadsPostingConcurrently) {
    auto w = Worker::start("Tamor-T8");
    std::atomic<int> count{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                w->post([&count] { count.fetch_add(1, std::memory_order_relaxed); },
                        i % 10 == 0 ? 1ms : Worker::Duration::zero());
            }
        });
    }
    for (auto& t : posters) {
        t.join();
    }
    // Delayed jobs are due within a millisecond; the last one posted runs after all due ones.
    w->submit([] {}, 5ms).wait();
    EXPECT_EQ(count.load(), 4000);
}

TEST(WorkerTest, EndRequestDiscardsJobsTakenBehindTheRunningOne) {
    auto w = Worker::start("Tamor-T9");
    Gate gate;
    gate.hold(*w);
    // Queued behind the gate, these are taken in one go with the blocking job first.
    std::promise<void> entered;
    std::promise<void> release;
    JobFuture blocking = w->submit([&] {
        entered.set_value();
        release.get_future().wait();
    });
    std::vector<JobFuture> behind;
    for (int i = 0; i < 5; ++i) {
        behind.push_back(w->submit([] {}));
    }
    gate.release();
    entered.get_future().wait();

    w->requestEnd();
    for (const JobFuture& f : behind) {
        EXPECT_EQ(f.wait(), JobStatus::Cancelled);
    }
    release.set_value();
    w->waitForEnd();
    EXPECT_EQ(blocking.wait(), JobStatus::Done);
}

// Sets its flag once; waits for it with a bound, so a lost wake-up fails instead of hanging.
class Flag {
  public:
    void set() { future_.set_value(); }
    bool waitSet() { return done_.wait_for(5s) == std::future_status::ready; }

  private:
    std::promise<void> future_;
    std::shared_future<void> done_ = future_.get_future().share();
};

TEST(WorkerTest, HandOffsKeepTheOrderOfPostsAndRunFromAnyThread) {
    auto source = Worker::start("Tamor-T10s");
    auto target = Worker::start("Tamor-T10t");
    std::vector<int> seen;  // touched only on the target
    Flag done;
    target->handOff([&seen] { seen.push_back(0); });  // from a thread that is not a worker
    source->post([&] {
        for (int i = 1; i <= 100; ++i) {
            if (i % 3 == 0) {
                target->post([&seen, i] { seen.push_back(i); });
            } else {
                target->handOff([&seen, i] { seen.push_back(i); });
            }
        }
        target->handOff([&done] { done.set(); });
    });
    ASSERT_TRUE(done.waitSet());
    ASSERT_EQ(seen.size(), 101U);
    for (int i = 0; i <= 100; ++i) {
        EXPECT_EQ(seen[i], i);
    }
}

TEST(WorkerTest, HeldWakeUpsAreReleasedBeforeAJobWaitsForAnotherWorker) {
    auto source = Worker::start("Tamor-T11s");
    auto target = Worker::start("Tamor-T11t");
    auto third = Worker::start("Tamor-T11u");
    Flag handedOn;
    std::atomic<bool> seenByThird{false};
    Flag done;
    source->post([&] {
        target->handOff([&handedOn] { handedOn.set(); });
        // The third worker's job needs the hand-off to have run; waiting for it must not keep
        // the target asleep.
        third->submit([&] { seenByThird = handedOn.waitSet(); }).wait();
        done.set();
    });
    ASSERT_TRUE(done.waitSet());
    EXPECT_TRUE(seenByThird.load());
}

TEST(WorkerTest, HandOffsToMoreWorkersThanHeldAtOnceAllRun) {
    constexpr int kTargets = 12;
    auto source = Worker::start("Tamor-T12s");
    std::vector<WorkerHandle> targets;
    std::array<Flag, kTargets> ran;
    for (int i = 0; i < kTargets; ++i) {
        targets.push_back(Worker::start("Tamor-T12-" + std::to_string(i)));
    }
    source->post([&] {
        for (int i = 0; i < kTargets; ++i) {
            targets[i]->handOff([&ran, i] { ran[i].set(); });
        }
    });
    for (Flag& flag : ran) {
        EXPECT_TRUE(flag.waitSet());
    }
}

// A post signals the sleeping worker after the queue's lock is released, when the job may have
// run already; a job that drops the worker's last handle must not free what the post signals.
// Posted from another thread and handed off from a worker, many times over, for the sanitizers.
TEST(WorkerTest, LastHandleDroppedByAJobWhileItsPosterStillSignals) {
    auto source = Worker::start("Tamor-T13s");
    for (int i = 0; i < 100; ++i) {
        auto w = Worker::start("Tamor-T13");
        w->submit([] {}).wait();  // most likely asleep by the post below
        Worker* raw = w.get();
        auto done = std::make_shared<Flag>();
        auto dropLast = [h = std::move(w), done]() mutable {
            h.reset();
            done->set();
        };
        if (i % 2 == 0) {
            raw->post(std::move(dropLast));
        } else {
            source->post(
                [raw, job = std::move(dropLast)]() mutable { raw->handOff(std::move(job)); });
        }
        ASSERT_TRUE(done->waitSet()) << "round " << i;
    }
}

// A quiet job leaves a sleeping worker asleep but keeps its place in the queue: it runs at the
// next wake-up, be it a post or the end of a timed wait. An ending worker refuses it.
TEST(WorkerTest, QuietJobsKeepTheirPlaceAndRunAtTheNextWakeUp) {
    auto w = Worker::start("Tamor-T14");
    std::vector<int> seen;  // touched only on the worker
    w->submit([] {}).wait();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(w->postQuietly([&seen, i] { seen.push_back(i); }));
    }
    EXPECT_EQ(w->submit([&seen] { seen.push_back(3); }).wait(), JobStatus::Done);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));

    Flag ran;
    w->post([] {}, 20ms);  // the worker sleeps until then
    EXPECT_TRUE(w->postQuietly([&ran] { ran.set(); }));
    EXPECT_TRUE(ran.waitSet());

    w->end();
    EXPECT_FALSE(w->postQuietly([] {}));
}

// True once the thread of this OS name sleeps (state S), within 5 s.
bool waitUntilAsleep(const std::string& osName) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::string comm;
            std::getline(std::ifstream(task.path() / "comm"), comm);
            std::string stat;
            std::getline(std::ifstream(task.path() / "stat"), stat);
            const std::size_t end = stat.rfind(')');
            if (comm == osName && end != std::string::npos && end + 2 < stat.size() &&
                stat[end + 2] == 'S') {
                return true;
            }
        }
        std::this_thread::yield();
    }
    return false;
}

// Nothing else need come for a quiet job to run: a worker asleep without a deadline, or with a
// far one, is woken by it, and one that has had quiet jobs sleeps at most Worker::kQuietBound,
// so the quiet jobs that came meanwhile run then.
TEST(WorkerTest, QuietJobsRunWithoutALaterPost) {
    for (const bool farDelayedJob : {false, true}) {
        SCOPED_TRACE(farDelayedJob ? "a delayed job due in an hour" : "no delayed job");
        auto w = Worker::start("Tamor-T15");
        w->submit([] {}).wait();
        if (farDelayedJob) {
            w->post([] {}, std::chrono::hours(1));
        }
        ASSERT_TRUE(waitUntilAsleep("Tamor-T15"));
        for (int round = 0; round < 3; ++round) {
            Flag ran;
            EXPECT_TRUE(w->postQuietly([&ran] { ran.set(); }));
            ASSERT_TRUE(ran.waitSet()) << "round " << round;
        }
    }
}

// A seeded storm of posts, hand-offs and quiet jobs, some with bounds already past and some with
// bounds to come, from plain threads and from jobs of other workers (whose wake-ups are held):
// every job runs once, in its poster's order, and the quiet ones need nothing posted after them.
TEST(WorkerTest, StormOfQuietJobsWithTheirOwnBoundsRunsEveryJobInOrder) {
    constexpr int kPlainPosters = 3;
    constexpr int kWorkerPosters = 2;
    constexpr int kPosters = kPlainPosters + kWorkerPosters;
    constexpr int kCalls = 1500;
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto target = Worker::start("Tamor-T16");
    std::array<std::vector<int>, kPosters> seen;  // touched only on the target
    std::atomic<int> ran{0};
    const auto storm = [&](int poster) {
        std::mt19937 random(seed + static_cast<uint32_t>(poster));
        for (int i = 0; i < kCalls; ++i) {
            Job job = [&seen, &ran, poster, i] {
                seen[static_cast<size_t>(poster)].push_back(i);
                ran.fetch_add(1, std::memory_order_release);
            };
            const auto bound = Worker::Clock::now() +
                               std::chrono::microseconds(static_cast<int>(random() % 40'000)) -
                               20ms;
            switch (random() % 4) {
                case 0:
                    target->post(std::move(job));
                    break;
                case 1:
                    target->handOff(std::move(job));
                    break;
                case 2:
                    target->postQuietly(std::move(job));
                    break;
                default:
                    target->postQuietly(std::move(job), bound);
                    break;
            }
        }
    };
    std::vector<std::thread> plain;
    for (int p = 0; p < kPlainPosters; ++p) {
        plain.emplace_back(storm, p);
    }
    std::vector<std::shared_ptr<Worker>> workers;
    std::vector<JobFuture> stormed;
    for (int p = kPlainPosters; p < kPosters; ++p) {
        workers.push_back(Worker::start("Tamor-T16-" + std::to_string(p)));
        stormed.push_back(workers.back()->submit([&storm, p] { storm(p); }));
    }
    for (std::thread& t : plain) {
        t.join();
    }
    for (JobFuture& f : stormed) {
        EXPECT_EQ(f.wait(), JobStatus::Done);
    }
    // Nothing more is posted: the quiet jobs come by their bounds.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (ran.load(std::memory_order_acquire) < kPosters * kCalls &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(ran.load(std::memory_order_acquire), kPosters * kCalls);
    target->submit([] {}).wait();
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[static_cast<size_t>(p)].size(), static_cast<size_t>(kCalls)) << p;
        for (int i = 0; i < kCalls; ++i) {
            ASSERT_EQ(seen[static_cast<size_t>(p)][static_cast<size_t>(i)], i) << "poster " << p;
        }
    }
}

}  // namespace
}  // namespace tamor
