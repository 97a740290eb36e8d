/*
 * Builds and drives one stream kind's receiver. The constructor starts the kind's worker, monitor
 * and analyser, and under Java it attaches the worker to the VM. start turns the host's callbacks
 * into proxies bound to that worker, lifts the delivery hold and starts the analyser. stop holds
 * deliveries, stops the analyser and drains the worker, so every host call already posted has run.
 * Every callback swap goes through replaceCallbacks, which releases the old proxies as a job on
 * the worker. Each wait on that worker goes through runOnWorker, which marks the wait in await_
 * while it lasts.
 */
#include "rxlib/container/base_receiver.h"

#include <utility>

#include "rxlib/analyser/packet_analyser.h"
#include "rxlib/container/chain_delivery.h"
#include "rxlib/container/cpp_callback_info.h"
#include "rxlib/container/cpp_data_callback_proxy.h"
#include "rxlib/container/cpp_debug_callback_info.h"
#include "rxlib/container/cpp_debug_callback_proxy.h"
#include "rxlib/container/data_callback_proxy.h"
#include "rxlib/container/debug_callback_proxy.h"
#include "rxlib/data/result_code.h"
#include "rxlib/data/stream_kind.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/logging/logging.h"
#include "rxlib/media/restore_data.h"
#include "rxlib/monitor/packet_monitor.h"
#include "rxlib/start/start_param.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/jvm_thread.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

namespace {

// For a kind with letter X at index 2 this yields "RVX-2".
std::string receiverName(int32_t index, int32_t kind) {
    return std::string("RV") + traitsOf(kind).letter + "-" + std::to_string(index);
}

// Named like the receiver but with PA: letter X at index 2 gives "PAX-2"; the monitor logs through
// it.
Logger& monitorLogger(int32_t index, int32_t kind) {
    return Logging::instance().getLogger(std::string("PA") + traitsOf(kind).letter + "-" +
                                         std::to_string(index));
}

// The C entries of a kind: data entry and debug entry.
std::pair<const ::TamorCallback*, const ::TamorCallback*> cEntries(const ::TamorCallbackInfo& info,
                                                                   int32_t kind) {
    const StreamKindTraits& traits = traitsOf(kind);
    // A kind whose traits give no data entry has no C callback slot, so the set is refused with
    // the invalid-argument code.
    if (traits.dataEntry == nullptr) {
        throw TamorError(ResultCode::kInvalidArgument);
    }
    // The pointers point into the caller's record through the traits' member pointers, so they are
    // valid only as long as info is.
    return {&(info.*traits.dataEntry), &(info.*traits.debugEntry)};
}

// Lets a managed callback prepare itself for the worker that will call it.
template <class T>
void initFor(const std::shared_ptr<T>& callback, const WorkerHandle& worker) {
    // Only callbacks implementing ICallbackInit are prepared. A nonzero result is thrown before
    // any proxy is built, so the installed callbacks stay as they were.
    if (auto* init = dynamic_cast<ICallbackInit*>(callback.get())) {
        if (const int32_t result = init->init(worker); result != 0) {
            throw TamorError(result);
        }
    }
}

}  // namespace

// worker_ is declared before monitor_, which is bound to it, and monitor_ before analyser_, which
// takes the monitor; reordering the members would hand them unbuilt objects.
BaseReceiver::BaseReceiver(int32_t index, IRxInformation& rxInfo, int32_t kind)
    : kind_(kind),
      name_(receiverName(index, kind)),
      worker_(WorkerUtils::startTamorWorker(name_)),
      monitor_(std::make_unique<PacketMonitor>(rxInfo, monitorLogger(index, kind),
                                               PacketMonitor::onWorker(worker_))),
      traceId_(Trace::getTraceId(Trace::ClassId::Receiver, index, kind, 0)),
      analyser_(packetAnalyserFactory(index, rxInfo, *monitor_, kind)),
      dataCallback_(RestoreCallback::noop()) {
    // Java callbacks run on this worker: under Java it stays attached until destroy.
    const int32_t attached = WorkerUtils::runOnWorker(*worker_, [this] {
        // Binds await_ to the thread the worker runs on.
        await_.bindCurrentThread();
        // The attach is tried only when the host came from Java; otherwise 0 lets construction
        // continue.
        return userFromJvm.load(std::memory_order_acquire) ? attachJvmThread(jniLogSink) : 0;
    });
    // An attach failure aborts construction with its code, and startTamorWorkerComplete is then
    // never reached.
    if (attached != 0) {
        throw TamorError(attached);
    }
    WorkerUtils::startTamorWorkerComplete(worker_);
}

// destroy returns at once when it has already run, so an explicit destroy followed by this
// destructor does the work only once.
BaseReceiver::~BaseReceiver() {
    try {
        destroy();
    } catch (...) {  // a destructor must not throw; destroy reports through its result
    }
}

template <class F>
bool BaseReceiver::runOnWorker(F&& block) {
    // On the worker itself the block runs inline, because waiting there for a job queued behind
    // the current one would never end.
    if (worker_->isCurrent()) {
        block();
        return true;
    }
    // Marks the interface worker as waiting on this receiver for as long as the wait lasts.
    const ReceiverAwait::Scope awaiting(await_);
    // True only when the job ran to completion; a job refused or cancelled after end gives false.
    return worker_->submit(std::forward<F>(block)).wait() == JobStatus::Done;
}

void BaseReceiver::drain() {
    // The first pass lets a report under way finish posting; the second runs what it posted.
    runOnWorker([] {});
    runOnWorker([] {});
}

bool BaseReceiver::isReceiving() const {
    return monitor_->isReceiving();
}

int32_t BaseReceiver::start(int32_t id, const StartParam& param, const CallbackSet& info,
                            const PacketSources& sources,
                            std::shared_ptr<RestoreCallback> metaCallback) {
    // Callbacks are installed first so the analyser is handed the new proxies; a throw here comes
    // before anything is started.
    installCallbacks(info);
    // The stream id stays on the await state until stop sets it back to -1.
    await_.setStreamId(id);
    holdDeliveries(false);  // callbacks kept from the last stop were held
    monitor_->prepare(id, debugCallback_, param.option.downTimeLimit);
    const int32_t result =
        analyser_->start(id, param.analyserParam(), dataCallback_, sources, debugCallback_,
                         ChainDelivery::forChain(std::move(metaCallback), await_));
    // The start is traced only when the analyser accepted it.
    if (result == 0) {
        Trace::onStartReceive(traceId_, id);
    }
    return result;
}

void BaseReceiver::installCallbacks(const CallbackSet& info) {
    // A set holding neither pointer leaves the current proxies in place; this is how start keeps
    // the last ones.
    if (const auto* c = std::get_if<const ::TamorCallbackInfo*>(&info)) {
        if (*c == nullptr) {
            throw TamorError(ResultCode::kInvalidArgument);
        }
        installC(**c);
    } else if (const auto* managed = std::get_if<std::shared_ptr<TamorCallbackInfo>>(&info)) {
        if (*managed == nullptr) {
            throw TamorError(ResultCode::kInvalidArgument);
        }
        installManaged(**managed);
    }
}

void BaseReceiver::installManaged(const TamorCallbackInfo& info) {
    const StreamKind kind = streamKindOf(kind_);
    // Any kind other than video or audio takes the metadata entries.
    const auto& data = kind == StreamKind::Video   ? info.videoCb
                       : kind == StreamKind::Audio ? info.audioCb
                                                   : info.metaCb;
    const auto& debug = kind == StreamKind::Video   ? info.videoDebugCb
                        : kind == StreamKind::Audio ? info.audioDebugCb
                                                    : info.metaDebugCb;
    // A missing data callback still gets the no-op, so dataCallback_ is never null; debugCallback_
    // may be.
    std::shared_ptr<RestoreCallback> dataProxy = RestoreCallback::noop();
    if (data) {
        // init runs before the proxy exists, so a failing callback throws without replacing
        // anything.
        initFor(data, worker_);
        dataProxy = std::make_shared<DataCallbackProxy>(worker_, traceId_, data);
    }
    std::shared_ptr<ITamorDebugCallback> debugProxy;
    if (debug) {
        initFor(debug, worker_);
        debugProxy = std::make_shared<DebugCallbackProxy>(worker_, debug);
    }
    replaceCallbacks(std::move(dataProxy), std::move(debugProxy));
}

void BaseReceiver::installC(const ::TamorCallbackInfo& info) {
    // cEntries throws for a kind with no C slot, and the CppCallbackInfo constructor throws for a
    // missing table or entry 0.
    const auto [data, debug] = cEntries(info, kind_);
    auto dataProxy = std::make_shared<CppDataCallbackProxy>(
        worker_, traceId_, std::make_unique<CppCallbackInfo>(*data, kind_));
    std::shared_ptr<ITamorDebugCallback> debugProxy;
    // A C data entry is required, so a data proxy is always built; a null debug table leaves the
    // receiver without a debug proxy.
    if (debug->callback != nullptr) {
        debugProxy = std::make_shared<CppDebugCallbackProxy>(
            worker_, std::make_unique<CppDebugCallbackInfo>(*debug));
    }
    replaceCallbacks(std::move(dataProxy), std::move(debugProxy));
}

void BaseReceiver::replaceCallbacks(std::shared_ptr<RestoreCallback> data,
                                    std::shared_ptr<ITamorDebugCallback> debug) {
    // The members hold the new proxies before the old ones are released, so any later read sees
    // only the new ones.
    auto oldData = std::exchange(dataCallback_, std::move(data));
    auto oldDebug = std::exchange(debugCallback_, std::move(debug));
    // Released on the receiver worker, behind every job already queued that could use them.
    auto release = [&oldData, &oldDebug] {
        // Proxies that implement IDestroyable free their host records here; the resets then drop
        // this receiver's share while still on the worker.
        if (auto* d = dynamic_cast<IDestroyable*>(oldData.get())) {
            d->destroy();
        }
        if (auto* d = dynamic_cast<IDestroyable*>(oldDebug.get())) {
            d->destroy();
        }
        oldData.reset();
        oldDebug.reset();
    };
    // The release lambda captures by reference, which holds only because runOnWorker waits for it
    // to finish.
    if (!runOnWorker(release)) {
        release();  // the worker has ended: no job can run any more
    }
}

void BaseReceiver::holdDeliveries(bool held) {
    // Only a ReceiverDataCallback can be held; other data callbacks are left alone.
    if (auto* data = dynamic_cast<ReceiverDataCallback*>(dataCallback_.get())) {
        data->hold(held);
    }
}

int32_t BaseReceiver::stop(bool keepCallbacks) {
    // The chain's stop may wait for a callback under way (its frame buffer) as well.
    const ReceiverAwait::Scope awaiting(await_);
    // Units not yet in the host's hands are discarded, not delivered first.
    holdDeliveries(true);
    // The analyser stops before the drain, so the drain covers everything it posted up to its
    // stop.
    const int32_t result = analyser_->stop();
    Trace::onStopReceive(traceId_);
    // After the drain no host call of this receiver is queued or running.
    drain();
    if (!keepCallbacks) {
        destroyCallbacks();
    }
    // -1 marks that no stream is running.
    await_.setStreamId(-1);
    return result;
}

void BaseReceiver::destroyCallbacks() {
    replaceCallbacks(RestoreCallback::noop(), nullptr);
}

int32_t BaseReceiver::destroy() {
    // A second call, the destructor's included, returns 0 without touching the analyser again.
    if (destroyed_) {
        return 0;
    }
    destroyed_ = true;
    const ReceiverAwait::Scope awaiting(await_);
    // The analyser goes first, then the callbacks are freed on the worker while it still runs.
    const int32_t result = analyser_->destroy();
    destroyCallbacks();
    // Whatever the flag says now: a thread must not end attached to the VM.
    runOnWorker([] { (void)detachJvmThread(jniLogSink); });
    // Ended last. From then on runOnWorker returns false, and a later release runs inline.
    worker_->end();
    return result;
}

int32_t BaseReceiver::registerCallbackHook(const ::TamorCallbackInfo& info) {
    // Only video and audio receivers have a C data slot that can hook a managed callback.
    if (const StreamKind kind = streamKindOf(kind_);
        kind != StreamKind::Video && kind != StreamKind::Audio) {
        throw TamorError(ResultCode::kInvalidArgument);
    }
    // The local copy keeps the proxy alive until the job has run, since the job holds only a raw
    // pointer to it.
    std::shared_ptr<RestoreCallback> target = dataCallback_;
    auto* hookable = dynamic_cast<ISetCallbackHook*>(target.get());
    // A data callback that cannot take a hook gets the internal code rather than a throw.
    if (hookable == nullptr) {
        return ResultCode::kInternal;
    }
    // The hook is built before the job, so a bad entry throws on the interface worker and changes
    // nothing.
    auto hook = std::make_unique<CppCallbackInfo>(*cEntries(info, kind_).first, kind_);
    // On the receiver worker, between deliveries; a hook it replaces is freed there too.
    const bool done =
        runOnWorker([hookable, &hook] { hookable->setCallbackHook(std::move(hook)); });
    // false means the worker had ended and the hook was not set.
    return done ? 0 : ResultCode::kInternal;
}

}  // namespace tamor
