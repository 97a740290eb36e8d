/*
 * Starts named workers and tracks the ones whose owning object is not yet fully built, each paired
 * with the thread that started it, so that a failed construction can end them. startTamorWorker
 * registers a worker once it has started, and startTamorWorkerComplete removes it after
 * construction succeeds. The end functions take their entries out under the lock and end the
 * workers only after releasing it.
 */
#include "rxlib/utils/worker_utils.h"

#include "rxlib/data/result_code.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tamor {

namespace {

// A worker whose owner is still being built, with the thread that builds it.
struct Entry {
    WorkerHandle worker;
    std::thread::id owner;
};

// Workers whose owner is still being built. The lock is never held while a worker is ended.
struct Registry {
    std::mutex mutex;
    std::vector<Entry> workers;

    Registry() { workers.reserve(10); }
};

Registry& registry() {
    static auto* r = new Registry();  // lives for the rest of the process
    return *r;
}

}  // namespace

WorkerUtils::WorkerFactory WorkerUtils::workerFactory = [](const std::string& fullName) {
    return Worker::start(fullName);
};

WorkerHandle WorkerUtils::startTamorWorker(std::string_view name) {
    const std::string fullName = std::string(kNamePrefix) + std::string(name);
    WorkerHandle worker;
    try {
        worker = workerFactory(fullName);
    } catch (const std::system_error&) {
        worker = nullptr;
    }
    if (worker == nullptr) {
        throw TamorError(ResultCode::kWorkerFailed,
                         "Worker \"" + std::string(name) + "\" create failed.");
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A worker is registered only once it exists; its owner is the calling thread, which
    // endWorkersRegisteredHere matches against.
    r.workers.push_back(Entry{worker, std::this_thread::get_id()});
    return worker;
}

void WorkerUtils::startTamorWorkerComplete(const WorkerHandle& worker) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = std::find_if(r.workers.begin(), r.workers.end(),
                           [&worker](const Entry& e) { return e.worker == worker; });
    if (it != r.workers.end()) {
        // A worker that an end function already took out is not found, and nothing happens.
        r.workers.erase(it);
    }
}

void WorkerUtils::endRegisteredWorkers() {
    Registry& r = registry();
    std::vector<Entry> toEnd;
    {
        std::lock_guard lock(r.mutex);
        // The swap empties the registry while it is locked; the workers are ended after unlocking,
        // because end waits for each thread.
        toEnd.swap(r.workers);
        // The swap moved the reserved room into toEnd, so it is reserved again.
        r.workers.reserve(10);
    }
    for (const Entry& e : toEnd) {
        e.worker->end();
    }
}

void WorkerUtils::endWorkersRegisteredHere() {
    Registry& r = registry();
    const std::thread::id self = std::this_thread::get_id();
    std::vector<WorkerHandle> toEnd;
    {
        std::lock_guard lock(r.mutex);
        for (const Entry& e : r.workers) {
            if (e.owner == self) {
                toEnd.push_back(e.worker);
            }
        }
        std::erase_if(r.workers, [self](const Entry& e) { return e.owner == self; });
    }
    for (const WorkerHandle& w : toEnd) {
        w->end();
    }
}

std::size_t WorkerUtils::registeredCount() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.workers.size();
}

void WorkerUtils::endAfterFailure() noexcept {
    try {
        endWorkersRegisteredHere();
    } catch (...) {  // the block's failure is what the caller must see
    }
}

void WorkerUtils::waitFor(const Worker& worker, const JobFuture& future) {
    // The status is Done even when the block threw, because runOnWorker carries that failure
    // separately; only Cancelled means the job never ran.
    if (future.wait() == JobStatus::Cancelled) {
        throw TamorError(ResultCode::kInternal,
                         "Worker \"" + worker.name() + "\" ended before the job ran.");
    }
}

}  // namespace tamor
