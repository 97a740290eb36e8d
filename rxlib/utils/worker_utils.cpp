#include "rxlib/utils/worker_utils.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

namespace tamor {

namespace {

// Workers whose owner is still being built. The lock is never held while a worker is ended.
struct Registry {
    std::mutex mutex;
    std::vector<WorkerHandle> workers;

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
        throw TamorError(-4, "Worker \"" + std::string(name) + "\" create failed.");
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.workers.push_back(worker);
    return worker;
}

void WorkerUtils::startTamorWorkerComplete(const WorkerHandle& worker) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = std::find(r.workers.begin(), r.workers.end(), worker);
    if (it != r.workers.end()) {
        r.workers.erase(it);
    }
}

void WorkerUtils::endRegisteredWorkers() {
    Registry& r = registry();
    std::vector<WorkerHandle> toEnd;
    {
        std::lock_guard lock(r.mutex);
        toEnd.swap(r.workers);
        r.workers.reserve(10);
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

void WorkerUtils::waitFor(const Worker& worker, const JobFuture& future) {
    if (future.wait() == JobStatus::Cancelled) {
        throw TamorError(-1000, "Worker \"" + worker.name() + "\" ended before the job ran.");
    }
}

}  // namespace tamor
