#include "rxlib/utils/worker.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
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
class WorkerCore {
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

    static inline std::atomic<uint64_t> nextId_{1};

    const std::string name_;
    const uint64_t id_;
    std::atomic<bool> ending_{false};

    std::mutex mutex_;  // guards ready_, delayed_, seq_
    std::condition_variable wake_;
    Ring ready_;
    std::vector<Delayed> delayed_;
    uint64_t seq_ = 0;
};

namespace {
thread_local const WorkerCore* tlCurrent = nullptr;
}

bool WorkerCore::enqueue(Job&& job, Worker::Duration delay, FutureState* future) {
    Entry e{std::move(job), future};
    {
        std::lock_guard lock(mutex_);
        if (!isEndRequested()) {
            if (delay <= Worker::Duration::zero()) {
                ready_.push(std::move(e));
            } else {
                delayed_.push_back(Delayed{Worker::Clock::now() + delay, seq_++, std::move(e)});
                std::push_heap(delayed_.begin(), delayed_.end(), later);
            }
            wake_.notify_one();
            return true;
        }
    }
    finish(e, JobStatus::Cancelled);
    return false;
}

void WorkerCore::requestEnd() {
    Ring ready;
    std::vector<Delayed> delayed;
    {
        std::lock_guard lock(mutex_);
        if (isEndRequested()) {
            return;
        }
        ending_.store(true, std::memory_order_release);
        std::swap(ready, ready_);
        std::swap(delayed, delayed_);
        wake_.notify_all();
    }
    // Discarded outside the lock: a job's captures may post elsewhere when destroyed.
    while (!ready.empty()) {
        Entry e = ready.pop();
        finish(e, JobStatus::Cancelled);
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
            Entry e = ready_.pop();
            lock.unlock();
            runEntry(e);
            lock.lock();
        } else if (!delayed_.empty()) {
            // A copy: the heap may move or be emptied while this thread waits.
            const auto due = delayed_.front().due;
            wake_.wait_until(lock, due);
        } else {
            wake_.wait(lock);
        }
    }
    tlCurrent = nullptr;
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
