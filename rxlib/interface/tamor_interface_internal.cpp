/*
 * Runs the library's lifecycle on one interface worker and provides the lookups the stream and
 * query files share. The constructor starts the worker and, once per process, installs a
 * job-failure reporter. initialize and finalizeLib each run their work as a job on that worker.
 * During finalisation every container is stopped and destroyed, any trace is finished, the worker
 * detaches from the JVM and the worker's end is requested. Managed callback sets are then handed
 * to the releaser on the caller's thread. destroyContainers lists each container in finalised_
 * under formatGate_ before stopping it, which runFormatQuery checks.
 */
#include "rxlib/interface/tamor_interface_internal.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "rxlib/data/result_code.h"
#include "rxlib/logging/logging.h"
#include "rxlib/settings/settings.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/error_utils.h"
#include "rxlib/utils/jvm_thread.h"
#include "rxlib/utils/utils.h"
#include "streamrecv_pf/streamrecv_pf.h"

namespace tamor {

namespace {

// Points at the logger of the first instance constructed; it is assigned before the reporter that
// reads it is installed.
Logger* gFailureLogger = nullptr;  // set once, before the reporter that reads it

// Failure reporter for worker jobs: an unnamed worker goes to stderr, a named one to
// gFailureLogger as an error.
void logJobFailure(const std::string& worker, const char* what) {
    // The logging worker itself has no name: its failures cannot go through it.
    if (worker.empty()) {
        std::fprintf(stderr, "Logging worker: a job failed: %s\n", what);
        return;
    }
    gFailureLogger->e([&] { return "A job failed on " + worker + ": " + what; });
}

}  // namespace

TamorInterfaceInternal::TamorInterfaceInternal()
    : logger_(Logging::instance().getLogger(kName)), worker_(WorkerUtils::startTamorWorker(kName)) {
    // Set once, before any stream starts.
    static std::once_flag reporterInstalled;
    // Only the first instance installs the reporter, so later instances' failures are also logged
    // through the first instance's logger.
    std::call_once(reporterInstalled, [this] {
        gFailureLogger = &logger_;
        Worker::setFailureReporter(&logJobFailure);
    });
    // Nothing can fail after the worker: it leaves the registry of half-built objects at once.
    WorkerUtils::startTamorWorkerComplete(worker_);
}

TamorInterfaceInternal::~TamorInterfaceInternal() {
    worker_->end();
}

// Runs on the worker so that the JVM attach applies to the worker thread; results of the settings
// update and pf_rs_setup are discarded, and a nonzero attach result is returned without the
// success log.
int32_t TamorInterfaceInternal::initialize() {
    return runOnMyWorker([this]() -> int32_t {
        (void)Settings::update();
        (void)pf_rs_setup();
        if (userFromJvm.load(std::memory_order_acquire)) {
            const int32_t attached = attachJvmThread(jniLogSink);
            if (attached != 0) {
                return attached;
            }
        }
        logger_.i("Tamor library initialized.");
        return 0;
    });
}

int32_t TamorInterfaceInternal::finalizeLib(const CallbackReleaser& releaser) {
    std::vector<std::shared_ptr<TamorCallbackInfo>> held;
    // held is passed only when a releaser exists; otherwise the managed sets stay with their
    // containers.
    const int32_t result = runOnMyWorker([&] { return finalizeJob(releaser ? &held : nullptr); });
    // Managed sets are released on the caller's thread: a binding frees its references there.
    for (const auto& info : held) {
        releaser(info);
    }
    (void)Logging::instance().closeLogFile();
    logger_.i("Tamor library finalized.");
    // The job has already called requestEnd, so this wait ends once the worker drains.
    worker_->waitForEnd();
    return result;
}

int32_t TamorInterfaceInternal::finalizeJob(std::vector<std::shared_ptr<TamorCallbackInfo>>* held) {
    const int32_t streams = destroyContainers(held);
    containers_.clear();
    // A trace still running is finished into the log directory; its failures are only logged as
    // warnings.
    if (Trace::inForce()) {
        (void)Trace::finish(Logging::instance().logDirectory(),
                            [this](const std::exception_ptr& failure) {
                                logger_.w([&] { return ErrorUtils::describe(failure); });
                            });
    }
    // Only this library's traced objects: another one may be starting streams already.
    Trace::removeObjectsOf(worker_->id());
    const int32_t detached =
        userFromJvm.load(std::memory_order_acquire) ? detachJvmThread(jniLogSink) : 0;
    // Jobs that callers still post to this object are discarded from here on (they get -1000),
    // so no stream starts on a library being finalised.
    worker_->requestEnd();
    return Utils::decideResult(streams, detached);
}

int32_t TamorInterfaceInternal::destroyContainers(
    std::vector<std::shared_ptr<TamorCallbackInfo>>* held) {
    // A callback's call queued behind finalisation is given up at once, whichever stream it
    // serves: every stream is about to be stopped.
    ReceiverAwait::Group awaited;
    // Every receiver is marked before the first stop, so a callback waiting on this worker is
    // refused instead of deadlocking.
    for (const StreamContainerRef& container : containers_) {
        container->awaitReceivers(awaited);
    }
    int32_t result = 0;
    for (const StreamContainerRef& container : containers_) {
        {
            // Exclusive against the shared lock in runFormatQuery: a query that checks after this
            // push gets -7 instead of reaching the destroyed receiver.
            std::unique_lock gate(formatGate_);
            finalised_.push_back(container.get());
        }
        // An idle container is destroyed without a stop, counting as 0.
        const int32_t stopped = container->inUse() ? container->stop(false) : 0;
        const int32_t destroyed = container->destroy();
        result = Utils::decideResult(result, Utils::decideResult(stopped, destroyed));
        if (held != nullptr) {
            // The set is taken out of its container, so the releaser receives it once.
            if (auto info = container->takeManagedInfo()) {
                held->push_back(std::move(info));
            }
        }
    }
    return result;
}

bool TamorInterfaceInternal::callerServes(int32_t id) noexcept {
    const ReceiverAwait* receiver = HostCallScope::active() ? ReceiverAwait::current() : nullptr;
    return receiver != nullptr && receiver->streamId() == id;
}

// The interface worker itself is refused too, because finalisation waits for that worker to end.
bool TamorInterfaceInternal::refusesFinalizeCaller() const noexcept {
    return HostCallScope::active() || worker_->isCurrent();
}

int32_t TamorInterfaceInternal::refuseInCallback(const char* operation, const char* why) {
    logger_.w([&] { return std::string(operation) + " refused inside a callback: " + why; });
    return ResultCode::kRefusedInCallback;
}

bool TamorInterfaceInternal::validateCallback(const CallbackSet& callbacks) {
    // Only the C record alternative is checked; a null record or any other alternative passes.
    const auto* record = std::get_if<const ::TamorCallbackInfo*>(&callbacks);
    if (record == nullptr || *record == nullptr) {
        return true;
    }
    const ::TamorCallbackInfo& info = **record;
    if (info.videoCb.callback == nullptr) {
        logger_.w("Invalid argument: callback of TamorCallbackInfo.videoCb is null.");
        return false;
    }
    if (info.audioCb.callback == nullptr) {
        logger_.w("Invalid argument: callback of TamorCallbackInfo.audioCb is null.");
        return false;
    }
    if (info.metaCb.callback == nullptr) {
        logger_.w("Invalid argument: callback of TamorCallbackInfo.metaCb is null.");
        return false;
    }
    return true;
}

StreamContainerRef TamorInterfaceInternal::findStream(int32_t id) {
    for (const StreamContainerRef& container : containers_) {
        // Idle containers keep an id but never match.
        if (container->inUse() && container->id() == id) {
            return container;
        }
    }
    (void)unknownStream(id);
    return nullptr;
}

int32_t TamorInterfaceInternal::unknownStream(int32_t id) {
    logger_.w([id] { return "Invalid argument: id is invalid. (id=" + std::to_string(id) + ")"; });
    return ResultCode::kInvalidArgument;
}

bool TamorInterfaceInternal::anyInUse() const {
    for (const StreamContainerRef& container : containers_) {
        if (container->inUse()) {
            return true;
        }
    }
    return false;
}

void TamorInterfaceInternal::setNextIdForTest(int32_t id) {
    // Runs on the worker because nextId_ is read and written only there.
    runOnMyWorker([this, id] { nextId_ = id; });
}

}  // namespace tamor
