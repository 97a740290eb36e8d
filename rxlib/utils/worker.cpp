#include "rxlib/utils/worker.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace tamor {

namespace detail {

namespace {
std::atomic<Worker::FailureReporter> gFailureReporter{nullptr};
}  // namespace

void reportFailure(const std::string& worker, const char* what) noexcept;

// The queue and thread state, shared by the Worker handle and its thread so that a worker whose
// last handle is dropped on its own thread can still finish its loop.
class WorkerCore : public std::enable_shared_from_this<WorkerCore> {
  public:
    struct Entry {
        Job job;
        FutureState* future = nullptr;  // owns one reference when set

        Entry() noexcept = default;
        Entry(Job&& j, FutureState* f) noexcept : job(std::move(j)), future(f) {}
        Entry(Entry&& o) noexcept
            : job(std::move(o.job)), future(std::exchange(o.future, nullptr)) {}
        Entry& operator=(Entry&& o) noexcept {
            job = std::move(o.job);
            future = std::exchange(o.future, nullptr);
            return *this;
        }
    };

    explicit WorkerCore(std::string name) : name_(std::move(name)), id_(nextId_.fetch_add(1)) {}

    const std::string& name() const noexcept { return name_; }
    uint64_t id() const noexcept { return id_; }
    bool isEndRequested() const noexcept { return ending_.load(std::memory_order_acquire); }

    bool enqueue(Job&& job, Worker::Duration delay, FutureState* future);
    // Queues a job whose wake-up may wait for the end of the calling worker's batch.
    bool handOff(Job&& job);
    // Queues a job and leaves a sleeping thread asleep unless it would sleep past due.
    bool postQuietly(Job&& job, Worker::Clock::time_point due);
    // Wakes the thread when it sleeps; the caller holds a reference to this core.
    void wake();
    void requestEnd();
    void run();

  private:
    struct Delayed {
        Worker::Clock::time_point due;
        uint64_t seq;
        Entry entry;
    };
    // Min-heap order on (due, seq): equal delays keep their posting order.
    static bool later(const Delayed& a, const Delayed& b) noexcept {
        return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }

    // FIFO ring that only grows, so the steady path does not allocate.
    class Ring {
      public:
        bool empty() const noexcept { return count_ == 0; }
        void push(Entry&& e) {
            if (count_ == slots_.size()) {
                grow();
            }
            slots_[(head_ + count_) & (slots_.size() - 1)] = std::move(e);
            ++count_;
        }
        Entry pop() noexcept {
            Entry e = std::move(slots_[head_]);
            head_ = (head_ + 1) & (slots_.size() - 1);
            --count_;
            return e;
        }

      private:
        void grow() {
            std::vector<Entry> bigger(slots_.empty() ? 16 : slots_.size() * 2);
            for (std::size_t i = 0; i < count_; ++i) {
                bigger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
            }
            slots_ = std::move(bigger);
            head_ = 0;
        }
        std::vector<Entry> slots_;
        std::size_t head_ = 0;
        std::size_t count_ = 0;
    };

    static void finish(Entry& e, JobStatus status) noexcept {
        e.job.reset();
        if (e.future != nullptr) {
            e.future->complete(status);
            e.future->release();
            e.future = nullptr;
        }
    }
    void runEntry(Entry& e) noexcept;
    void runBatch() noexcept;

    static inline std::atomic<uint64_t> nextId_{1};

    const std::string name_;
    const uint64_t id_;
    std::atomic<bool> ending_{false};

    // Sleeps until woken (a signal moves wakeSignals_ on) or until due, when given.
    void sleep(std::unique_lock<std::mutex>& lock, const Worker::Clock::time_point* due);
    void signal(int threads) noexcept;

    std::mutex mutex_;  // guards ready_, delayed_, seq_, sleeping_, sleepsUntil_, quietPosted_
    // What the thread sleeps on: a futex word, not a condition variable, whose mutex glibc marks
    // contended after every wait, so that each wake-up cost the woken thread one more system call
    // when it let go of the queue.
    std::atomic<uint32_t> wakeSignals_{0};
    bool sleeping_ = false;  // asleep, or about to be, and nobody has signalled it since
    // When that sleep ends by itself (time_point::max() for no end).
    Worker::Clock::time_point sleepsUntil_ = Worker::Clock::time_point::max();
    bool quietPosted_ = false;  // a quiet post came since the thread last went to sleep
    Ring ready_;
    // The jobs taken from ready_ in one go. Its own lock, held only to take one job, lets an
    // end request discard what the thread has not started without waiting for the running job.
    std::mutex batchMutex_;  // guards batch_; taken after mutex_ when both are held
    Ring batch_;
    std::vector<Delayed> delayed_;
    uint64_t seq_ = 0;
};

namespace {
thread_local const WorkerCore* tlCurrent = nullptr;

uint32_t* futexWord(std::atomic<uint32_t>& word) noexcept {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return reinterpret_cast<uint32_t*>(&word);
}

// Wake-ups that hand-offs made by the running batch hold back until the batch ends, so the next
// stage wakes once per burst instead of once per job. Only the worker's own thread touches it.
class HeldWakes {
  public:
    static constexpr std::size_t kCapacity = 8;

    bool active() const noexcept { return active_; }
    void setActive(bool active) noexcept { active_ = active; }

    // False when it is full (the caller then wakes the worker itself).
    bool hold(WorkerCore& core) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (held_[i].get() == &core) {
                return true;
            }
        }
        if (count_ == kCapacity) {
            return false;
        }
        held_[count_++] = core.shared_from_this();
        return true;
    }

    void release() noexcept {
        while (count_ > 0) {
            std::shared_ptr<WorkerCore> core = std::move(held_[--count_]);
            core->wake();
        }
    }

  private:
    std::array<std::shared_ptr<WorkerCore>, kCapacity> held_;
    std::size_t count_ = 0;
    bool active_ = false;
};

thread_local HeldWakes tlHeldWakes;

// Hand-offs within a long batch still wake the next stage now and then, so stages overlap.
constexpr int kJobsPerWakeRelease = 128;
}  // namespace

// Signals are given after the lock is released, so the woken thread, which may preempt its
// waker at once, does not block on the lock the waker still holds. Once the lock is released the
// job may run, and a job that drops the worker's last handle ends the thread: a reference keeps
// this core, and with it the condition variable, until the signal is given.
bool WorkerCore::enqueue(Job&& job, Worker::Duration delay, FutureState* future) {
    Entry e{std::move(job), future};
    std::shared_ptr<WorkerCore> signal;
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        if (!isEndRequested()) {
            if (delay <= Worker::Duration::zero()) {
                ready_.push(std::move(e));
            } else {
                delayed_.push_back(Delayed{Worker::Clock::now() + delay, seq_++, std::move(e)});
                std::push_heap(delayed_.begin(), delayed_.end(), later);
            }
            queued = true;
            if (std::exchange(sleeping_, false)) {
                signal = shared_from_this();
            }
        }
    }
    if (signal) {
        signal->signal(1);
    }
    if (!queued) {
        finish(e, JobStatus::Cancelled);
    }
    return queued;
}

bool WorkerCore::handOff(Job&& job) {
    std::shared_ptr<WorkerCore> signal;
    {
        std::lock_guard lock(mutex_);
        if (isEndRequested()) {
            return false;  // the caller destroys the job, outside the lock
        }
        ready_.push(Entry{std::move(job), nullptr});
        if (sleeping_ && !(tlHeldWakes.active() && tlHeldWakes.hold(*this))) {
            sleeping_ = false;
            signal = shared_from_this();
        }
    }
    if (signal) {
        signal->signal(1);
    }
    return true;
}

bool WorkerCore::postQuietly(Job&& job, Worker::Clock::time_point due) {
    std::shared_ptr<WorkerCore> signal;
    {
        std::lock_guard lock(mutex_);
        if (isEndRequested()) {
            return false;  // the caller destroys the job, outside the lock
        }
        ready_.push(Entry{std::move(job), nullptr});
        quietPosted_ = true;
        // A thread asleep for longer would not come by itself in time.
        if (sleeping_ && sleepsUntil_ > due && !(tlHeldWakes.active() && tlHeldWakes.hold(*this))) {
            sleeping_ = false;
            signal = shared_from_this();
        }
    }
    if (signal) {
        signal->signal(1);
    }
    return true;
}

void WorkerCore::wake() {
    bool signal = false;
    {
        std::lock_guard lock(mutex_);
        signal = std::exchange(sleeping_, false);
    }
    if (signal) {
        this->signal(1);  // the caller holds a reference to this core
    }
}

void WorkerCore::requestEnd() {
    Ring batch;
    Ring ready;
    std::vector<Delayed> delayed;
    {
        std::lock_guard lock(mutex_);
        if (isEndRequested()) {
            return;
        }
        ending_.store(true, std::memory_order_release);
        {
            std::lock_guard batchLock(batchMutex_);
            std::swap(batch, batch_);
        }
        std::swap(ready, ready_);
        std::swap(delayed, delayed_);
        sleeping_ = false;
    }
    signal(INT_MAX);  // the caller holds a reference to this core
    // Discarded outside the locks, in queue order: a job's captures may post elsewhere when
    // destroyed.
    for (Ring* queue : {&batch, &ready}) {
        while (!queue->empty()) {
            Entry e = queue->pop();
            finish(e, JobStatus::Cancelled);
        }
    }
    for (Delayed& d : delayed) {
        finish(d.entry, JobStatus::Cancelled);
    }
}

void WorkerCore::runEntry(Entry& e) noexcept {
    // A library thread must never end the host's process: the failure is reported and the
    // worker goes on with its next job.
    if (e.future != nullptr && !e.future->claimFor(FutureState::kRunning)) {
        finish(e, JobStatus::Cancelled);  // cancelled before it started
        return;
    }
    try {
        e.job();
    } catch (const std::exception& ex) {
        reportFailure(name_, ex.what());
    } catch (...) {
        reportFailure(name_, "unknown failure");
    }
    finish(e, JobStatus::Done);
}

void WorkerCore::runBatch() noexcept {
    tlHeldWakes.setActive(true);
    int sinceRelease = 0;
    while (true) {
        Entry e;
        {
            std::lock_guard lock(batchMutex_);
            if (batch_.empty()) {
                break;
            }
            e = batch_.pop();
        }
        runEntry(e);
        if (++sinceRelease == kJobsPerWakeRelease) {
            sinceRelease = 0;
            tlHeldWakes.release();
        }
    }
    tlHeldWakes.release();
    tlHeldWakes.setActive(false);
}

void reportFailure(const std::string& worker, const char* what) noexcept {
    try {
        if (const Worker::FailureReporter reporter =
                gFailureReporter.load(std::memory_order_acquire)) {
            reporter(worker, what);
            return;
        }
    } catch (...) {  // fall back to stderr below
    }
    std::fprintf(stderr, "Worker \"%s\": a job failed: %s\n", worker.c_str(), what);
}

void WorkerCore::run() {
    tlCurrent = this;
    const std::string osName =
        name_.empty() ? "worker-" + std::to_string(id_) : Worker::osThreadName(name_);
    pthread_setname_np(pthread_self(), osName.c_str());

    std::unique_lock lock(mutex_);
    while (!isEndRequested()) {
        const auto now = Worker::Clock::now();
        while (!delayed_.empty() && delayed_.front().due <= now) {
            std::pop_heap(delayed_.begin(), delayed_.end(), later);
            ready_.push(std::move(delayed_.back().entry));
            delayed_.pop_back();
        }
        if (!ready_.empty()) {
            // Everything queued runs in one go: one lock and at most one wake-up per burst.
            {
                std::lock_guard batchLock(batchMutex_);
                std::swap(ready_, batch_);
            }
            lock.unlock();
            runBatch();
            lock.lock();
            continue;
        }
        // After quiet posts, more may come while the thread sleeps: it then wakes by itself
        // within kQuietBound to run them, and a quiet post due no sooner does not wake it.
        std::optional<Worker::Clock::time_point> due;
        if (std::exchange(quietPosted_, false)) {
            due = now + Worker::kQuietBound;
        }
        if (!delayed_.empty() && (!due || delayed_.front().due < *due)) {
            due = delayed_.front().due;  // a copy: the heap may change while this thread waits
        }
        sleepsUntil_ = due ? *due : Worker::Clock::time_point::max();
        sleep(lock, due ? &*due : nullptr);
    }
    tlCurrent = nullptr;
}

// The signals a waker gives after setting sleeping_ false under the lock come after the count
// read here under the lock, so the wait below returns at once when one came meanwhile.
void WorkerCore::sleep(std::unique_lock<std::mutex>& lock, const Worker::Clock::time_point* due) {
    sleeping_ = true;
    const uint32_t signals = wakeSignals_.load(std::memory_order_relaxed);
    lock.unlock();
    timespec until{};
    if (due != nullptr) {
        // The steady clock is the monotonic clock, which a bitset wait's deadline is taken on.
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(due->time_since_epoch()).count();
        until.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    // A spurious return or a signal is harmless: the loop looks at the queue again.
    ::syscall(SYS_futex, futexWord(wakeSignals_), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, signals,
              due != nullptr ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    lock.lock();
    sleeping_ = false;
}

void WorkerCore::signal(int threads) noexcept {
    wakeSignals_.fetch_add(1, std::memory_order_relaxed);
    ::syscall(SYS_futex, futexWord(wakeSignals_), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, threads, nullptr,
              nullptr, 0);
}

}  // namespace detail

std::shared_ptr<Worker> Worker::start(std::string name) {
    return std::make_shared<Worker>(Token{}, std::move(name));
}

Worker::Worker(Token, std::string name)
    : core_(std::make_shared<detail::WorkerCore>(std::move(name))),
      thread_([core = core_] { core->run(); }) {}

Worker::~Worker() {
    core_->requestEnd();
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) {
        if (isCurrent()) {
            thread_.detach();  // the loop ends after this job; the core lives on with it
        } else {
            thread_.join();
        }
    }
}

const std::string& Worker::name() const noexcept {
    return core_->name();
}

uint64_t Worker::id() const noexcept {
    return core_->id();
}

bool Worker::isCurrent() const noexcept {
    return detail::tlCurrent == core_.get();
}

bool Worker::handOff(Job job) {
    return core_->handOff(std::move(job));
}

bool Worker::postQuietly(Job job) {
    return core_->postQuietly(std::move(job), Clock::now() + kQuietBound);
}

bool Worker::postQuietly(Job job, Clock::time_point due) {
    return core_->postQuietly(std::move(job), due);
}

void Worker::releaseHeldWakes() noexcept {
    detail::tlHeldWakes.release();
}

bool Worker::post(Job job, Duration delay) {
    return core_->enqueue(std::move(job), delay, nullptr);
}

JobFuture Worker::submit(Job job, Duration delay) {
    detail::FutureState* state = detail::FutureState::acquire();
    state->addRef();  // one for the queue entry, one for the returned future
    core_->enqueue(std::move(job), delay, state);
    return JobFuture(state);
}

void Worker::requestEnd() {
    core_->requestEnd();
}

void Worker::waitForEnd() {
    if (isCurrent()) {
        return;
    }
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Worker::isEndRequested() const noexcept {
    return core_->isEndRequested();
}

void Worker::setFailureReporter(FailureReporter reporter) noexcept {
    detail::gFailureReporter.store(reporter, std::memory_order_release);
}

uint64_t Worker::currentId() noexcept {
    return detail::tlCurrent != nullptr ? detail::tlCurrent->id() : 0;
}

std::string_view Worker::currentName() noexcept {
    return detail::tlCurrent != nullptr ? std::string_view(detail::tlCurrent->name())
                                        : std::string_view();
}

std::string Worker::osThreadName(std::string_view fullName) {
    constexpr std::size_t kMax = 15;
    constexpr std::string_view kPrefix = "Tamor-";
    if (fullName.size() <= kMax) {
        return std::string(fullName);
    }
    std::string_view rest = fullName;
    if (rest.starts_with(kPrefix)) {
        rest.remove_prefix(kPrefix.size());
    }
    if (rest.size() <= kMax) {
        return std::string(rest);
    }
    // Keep the role at the start and the port or slot at the end.
    return std::string(rest.substr(0, 6)) + "~" + std::string(rest.substr(rest.size() - 8));
}

}  // namespace tamor
