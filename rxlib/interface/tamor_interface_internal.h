#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "rxlib/container/host_call_scope.h"
#include "rxlib/container/receiver_await.h"
#include "rxlib/container/tamor_callback_info.h"
#include "rxlib/interface/run_unless_awaited.h"
#include "rxlib/interface/stream_container.h"
#include "rxlib/start/start_param.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

class Logger;

// Hands one managed callback set back to the binding that made it (it releases what the set
// holds). An empty function means none.
using CallbackReleaser = std::function<void(const std::shared_ptr<TamorCallbackInfo>&)>;

// The library's running state while it is initialised: the stream containers, the next stream
// id, the logger and the interface worker "Tamor-VI". Every operation runs its work as jobs on
// that worker, so the container list and nextId need no lock.
//
// Calls from inside a host callback: the data and debug callbacks run on receiver workers, which
// the stop, switch, hook and destroy of their stream wait for. Such a caller waits for a job of
// the interface worker only until the interface worker begins to wait for the caller's own
// receiver, or for the receiver whose chain made the delivery (a focal record: the video
// receiver, whose restorer waits for it); it then gets ResultCode::kRefusedInCallback. Stop,
// destroy and finalisation mark every receiver they will wait for from their beginning. Stopping,
// switching or hooking the caller's own stream would always wait for the caller and is refused at
// once, and so is finalisation from any callback. The stream-lost callback runs on the interface
// worker itself: operations run inline there, except finalisation, which waits for that worker to
// end.
class TamorInterfaceInternal {
  public:
    static constexpr int32_t kMaxContainers = 127;
    static constexpr int32_t kMaxStreamId = 2'147'483'647;

    using VideoFormatOutput = StreamContainer::VideoFormatBlock;
    using AudioFormatOutput = StreamContainer::AudioFormatBlock;

    // Starts the worker and takes the logger; throws TamorError -4 when the worker cannot be
    // made (the error handler ends a worker left registered).
    TamorInterfaceInternal();
    ~TamorInterfaceInternal();
    TamorInterfaceInternal(const TamorInterfaceInternal&) = delete;
    TamorInterfaceInternal& operator=(const TamorInterfaceInternal&) = delete;

    // The initialisation job: settings, the platform's Reed-Solomon set-up, the Java attach.
    int32_t initialize();
    // Stops and destroys every container, finishes the trace, ends the worker.
    int32_t finalizeLib(const CallbackReleaser& releaser);

    int32_t start(StartParamRef param, CallbackSet callbacks);
    int32_t stop(int32_t id, const CallbackReleaser& releaser);
    // A failed restart stops the stream and drops its callbacks; a managed set goes to releaser.
    int32_t switchConnect(int32_t id, StartParamRef param,
                          const CallbackReleaser& releaser = nullptr);

    int32_t getVideoFormat(int32_t id, const VideoFormatOutput& output);
    int32_t getAudioFormat(int32_t id, const AudioFormatOutput& output);
    int32_t putUsbData(int32_t id, const uint8_t* data, int32_t dataSize);
    int32_t startTrace(int32_t bufferNum, bool isRingBuffer);
    int32_t finishTrace();
    int32_t registerCallbackHook(int32_t id, const ::TamorCallbackInfo* callbackInfo);
    int32_t updateSettings();

    // Accepts anything but a C record whose video, audio or metadata table is null.
    bool validateCallback(const CallbackSet& callbacks);

    // Runs job on the interface worker and returns its value; inline on that worker.
    template <class F>
    auto runOnMyWorker(F&& job) {
        return WorkerUtils::runOnWorker(*worker_, std::forward<F>(job));
    }

    // As runOnMyWorker; but from a host callback on a receiver worker the wait ends without the
    // job (nullopt) once the interface worker waits for that receiver (see the class comment).
    template <class F>
    std::optional<std::invoke_result_t<F&>> runForCaller(F&& job) {
        const CallerReceivers caller =
            HostCallScope::active() ? CallerReceivers::current() : CallerReceivers{};
        if (caller.own == nullptr || worker_->isCurrent()) {
            return runOnMyWorker(job);
        }
        return runUnlessAwaited(*worker_, caller, job);
    }

    // True when the caller is a host callback of stream id's own receivers.
    static bool callerServes(int32_t id) noexcept;
    // Finalisation waits for every receiver worker and then for the interface worker: refused
    // inside any callback.
    bool refusesFinalizeCaller() const noexcept;
    // Logs W that operation was refused inside a callback, and why; returns -8.
    int32_t refuseInCallback(const char* operation, const char* why);
    static constexpr const char* kWaitsForCaller = "it would wait for the calling callback.";
    static constexpr const char* kCallerStopping = "the callback's own stream is being stopped.";

    Logger& logger() noexcept { return logger_; }
    Worker& worker() noexcept { return *worker_; }

    // Test seam: the id the next start tries first.
    void setNextIdForTest(int32_t id);

  private:
    int32_t startJob(const StartParamRef& param, const CallbackSet& callbacks);
    int32_t startInternal(const StartParamRef& param, const CallbackSet& callbacks);
    StreamContainer& newRxContainer();
    int32_t chooseStreamId();
    // The first in-use container with this id, or null after logging the id warning.
    StreamContainerRef findStream(int32_t id);
    // Logs the id warning; returns the code for a stream that does not exist (-7).
    int32_t unknownStream(int32_t id);
    bool anyInUse() const;
    void finishForcedTraceAfterStop();
    // Managed sets still held go to held when given, else stay with their containers.
    int32_t finalizeJob(std::vector<std::shared_ptr<TamorCallbackInfo>>* held);
    // Stops and destroys every container (the containers stay listed); their results combined.
    int32_t destroyContainers(std::vector<std::shared_ptr<TamorCallbackInfo>>* held);
    void logStart(int32_t id, const StartParam& param);
    // Runs the query on the container's receiver worker unless finalisation has destroyed it.
    template <class Query>
    int32_t runFormatQuery(const char* operation, int32_t id, Query&& query);

    static constexpr const char* kName = "VI";

    Logger& logger_;
    WorkerHandle worker_;
    std::vector<StreamContainerRef> containers_;  // only on the worker
    int32_t nextId_ = 1;                          // only on the worker

    // Format queries run on receiver workers from the caller's thread, after the lookup job;
    // finalisation lists each container under this before it stops and destroys it, so a late
    // query of that stream finds it gone (-7) instead of reaching a destroyed receiver. A query
    // does not hold it while it waits for a receiver: that receiver's callback may be waiting for
    // the finalisation job.
    std::shared_mutex formatGate_;
    std::vector<const StreamContainer*> finalised_;  // guarded by formatGate_
};

}  // namespace tamor
