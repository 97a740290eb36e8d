#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rxlib/analyser/packet_source.h"
#include "rxlib/container/receiver_await.h"
#include "rxlib/container/tamor_callback_info.h"
#include "rxlib/media/restore_callback.h"
#include "rxlib/utils/worker.h"

namespace tamor {

class IRxInformation;
class PacketAnalyser;
class PacketMonitor;
struct StartParam;

// The per-kind head of a stream container's receive chain: owns the worker "Tamor-RV<kind
// letter>-<slot>", the kind's packet monitor and its packet analyser (which owns the rest of the
// chain), and turns the host's callbacks of the kind into proxies that run every host call as a
// job on that worker.
//
// start, stop, destroy, registerCallbackHook and destroyCallbacks run on the interface worker,
// one at a time. Once stop has returned, no host callback of this receiver runs any more, and
// the callback records are freed on the receiver worker after every job that could use them.
class BaseReceiver {
  public:
    virtual ~BaseReceiver();
    BaseReceiver(const BaseReceiver&) = delete;
    BaseReceiver& operator=(const BaseReceiver&) = delete;

    // Installs new proxies when info is a callback set (keeps the previous ones for none), then
    // starts the analyser. metaCallback takes live-view focal-frame records (video only).
    // Returns the analyser's code; throws TamorError for a bad callback set (-7 for a C data
    // entry without table or entry 0, a null C record) or a failed init (its code).
    int32_t start(int32_t id, const StartParam& param, const CallbackSet& info,
                  const PacketSources& sources,
                  std::shared_ptr<RestoreCallback> metaCallback = RestoreCallback::noop());
    // Stops the analyser, waits until every host call posted so far has run and, unless
    // keepCallbacks, drops the callbacks. Returns the analyser's code.
    int32_t stop(bool keepCallbacks);
    // Destroys the analyser, drops the callbacks, detaches the worker from the Java VM and ends
    // it; queued jobs are cancelled.
    int32_t destroy();
    // Hooks the C data entry of this kind (video or audio) into a managed data callback, on the
    // receiver worker. 0, or -1000 when the data callback cannot take a hook; TamorError -7 for
    // the metadata receiver or a bad entry.
    int32_t registerCallbackHook(const ::TamorCallbackInfo& info);
    // Releases both proxies on the receiver worker: no-op data callback, no debug callback.
    void destroyCallbacks();

    // The data callback the restorer is started with (read on the interface worker).
    const std::shared_ptr<RestoreCallback>& dataCallback() const noexcept { return dataCallback_; }
    bool hasDebugCallback() const noexcept { return debugCallback_ != nullptr; }
    // The monitor is receiving (its once-a-second job runs); any thread.
    bool isReceiving() const;
    PacketMonitor& monitor() noexcept { return *monitor_; }
    Worker& worker() noexcept { return *worker_; }
    // Whether the interface worker is waiting for this receiver's worker.
    ReceiverAwait& await() noexcept { return await_; }
    int32_t kind() const noexcept { return kind_; }
    const std::string& name() const noexcept { return name_; }

  protected:
    // Under Java (userFromJvm) the worker attaches itself to the VM as its last step. Throws
    // TamorError -4 when the worker cannot be made, the attach code (-6, -13, -1000) when it
    // cannot attach, or what the analyser factory throws; the worker is then left registered
    // for the error handler.
    BaseReceiver(int32_t index, IRxInformation& rxInfo, int32_t kind);

  private:
    void installCallbacks(const CallbackSet& info);
    void installManaged(const TamorCallbackInfo& info);
    void installC(const ::TamorCallbackInfo& info);
    void replaceCallbacks(std::shared_ptr<RestoreCallback> data,
                          std::shared_ptr<ITamorDebugCallback> debug);
    // Runs block on the worker and waits; false when the worker has ended.
    template <class F>
    bool runOnWorker(F&& block);
    void drain();
    void holdDeliveries(bool held);

    const int32_t kind_;
    const std::string name_;
    ReceiverAwait await_;
    const WorkerHandle worker_;
    std::unique_ptr<PacketMonitor> monitor_;
    const int32_t traceId_;
    std::unique_ptr<PacketAnalyser> analyser_;
    // Interface worker only.
    std::shared_ptr<RestoreCallback> dataCallback_;
    std::shared_ptr<ITamorDebugCallback> debugCallback_;
    bool destroyed_ = false;
};

}  // namespace tamor
