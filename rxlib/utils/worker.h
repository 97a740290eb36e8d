#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "rxlib/utils/job.h"
#include "rxlib/utils/job_future.h"

namespace tamor {

namespace detail {
class WorkerCore;
}

// A thread with a job queue. Jobs run one at a time in the order posted; a delayed job runs once
// its delay has passed on the monotonic clock, after the jobs already due. The thread takes
// every queued job at once and is signalled only while it sleeps, so a busy worker costs its
// producers no system call. A failure that escapes
// a job is reported (see setFailureReporter) and the worker goes on; its future reports Done.
// Ending goes ahead of the queue: jobs not yet started are discarded and
// their futures report Cancelled; the job that is running finishes.
//
// The full name (e.g. "Tamor-PD-Uv-192.168.0.10:50000") is kept for logs, the trace and the Java
// attach; the OS thread name is shortened to the 15 characters Linux allows.
class Worker {
  public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;

    // Starts a worker; an empty name starts an unnamed one. Throws std::system_error when the
    // thread cannot be created.
    static std::shared_ptr<Worker> start(std::string name);

    // Ends the worker and waits for it (when called on the worker itself it only asks it to end).
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    const std::string& name() const noexcept;
    uint64_t id() const noexcept;

    // True when the calling thread is this worker.
    bool isCurrent() const noexcept;

    // Posts a job without a future. Returns false (and drops the job) when the worker is ending.
    bool post(Job job, Duration delay = Duration::zero());

    // Posts a job from one pipeline stage to the next. Called on a worker, the wake-up of this
    // worker waits until the caller's current run of queued jobs ends (or has run 128 jobs), so
    // a burst costs the next stage one wake-up; elsewhere it is post. Returns false (and drops
    // the job) when the worker is ending.
    bool handOff(Job job);

    // Queues a job that is of no use before a later one comes, without waking the worker: it
    // runs at the worker's next wake-up (any later post or hand-off, or the end of a timed
    // wait), or at once when the worker is awake, and by `due` at the latest: a worker that has
    // had quiet posts sleeps no longer than kQuietBound, and one asleep until after `due` is
    // woken (after the caller's run of jobs, as a hand-off). Without a due, within kQuietBound.
    // Returns false (and drops the job) when the worker is ending.
    bool postQuietly(Job job);
    bool postQuietly(Job job, Clock::time_point due);
    static constexpr Duration kQuietBound = std::chrono::milliseconds(20);

    // Wakes now the workers that this thread's hand-offs hold back; every blocking wait of a
    // job for another worker comes after it (JobFuture::wait calls it).
    static void releaseHeldWakes() noexcept;

    // Posts a job and returns its future; Cancelled at once when the worker is ending.
    JobFuture submit(Job job, Duration delay = Duration::zero());

    // Asks the worker to end; queued jobs are discarded and their futures cancelled.
    void requestEnd();

    // Waits until the worker thread has ended. On the worker itself it returns at once.
    void waitForEnd();

    void end() {
        requestEnd();
        waitForEnd();
    }

    bool isEndRequested() const noexcept;

    // The full name of the worker running the calling thread, or empty on other threads.
    static std::string_view currentName() noexcept;
    // The id of the worker running the calling thread, or 0 on other threads (ids start at 1).
    static uint64_t currentId() noexcept;

    // Where failures that escape a job go (worker's full name, description); stderr when none
    // is set. Called on the failing worker; must not throw.
    using FailureReporter = void (*)(const std::string& worker, const char* what);
    static void setFailureReporter(FailureReporter reporter) noexcept;

    // The name given to the OS: the full name when it fits in 15 characters, else a shortened
    // form that keeps its start and end.
    static std::string osThreadName(std::string_view fullName);

  private:
    struct Token {};

  public:
    Worker(Token, std::string name);

  private:
    std::shared_ptr<detail::WorkerCore> core_;
    std::thread thread_;
    std::mutex joinMutex_;  // serialises joins of thread_
};

using WorkerHandle = std::shared_ptr<Worker>;

}  // namespace tamor
