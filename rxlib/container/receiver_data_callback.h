#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "rxlib/container/receiver_await.h"
#include "rxlib/container/tamor_callback.h"
#include "rxlib/media/restore_callback.h"
#include "rxlib/utils/worker.h"

namespace tamor {

// A receiver's data callback: every unit the restorer hands over becomes a job on the receiver
// worker, so all host calls of one kind run there, in order. The job keeps its own copy of the
// unit record (and with it a share of the frame buffer's storage). With the trace recording,
// each host call is recorded with its size and duration.
//
// destroy runs on the receiver worker: the host's callback is released there, after every
// delivery posted before, and deliveries still queued afterwards call nothing.
class ReceiverDataCallback : public RestoreCallback,
                             public IDestroyable,
                             public std::enable_shared_from_this<ReceiverDataCallback> {
  public:
    ReceiverDataCallback(WorkerHandle worker, int32_t traceId);

    JobFuture onReceiveData(int32_t id, const TamorOutputInfo& info,
                            const std::optional<TamorDataLostInfo>& lost) final;
    // As onReceiveData, for the chain of another receiver, chain, whose restorer waits for the
    // delivery: the host call counts as holding that receiver up as well. chain outlives the
    // worker.
    JobFuture onReceiveDataFor(const ReceiverAwait& chain, int32_t id, const TamorOutputInfo& info,
                               const std::optional<TamorDataLostInfo>& lost);
    void destroy() final;
    // While held, deliveries that have not begun call nothing: the stream is stopping, and
    // what is still queued is discarded rather than handed to the host. Any thread.
    void hold(bool held) noexcept { held_.store(held); }

  protected:
    // The host call, on the receiver worker.
    virtual void deliver(int32_t id, const TamorOutputInfo& info,
                         const std::optional<TamorDataLostInfo>& lost) = 0;
    // Releases the host's callback, on the receiver worker.
    virtual void release() = 0;

  private:
    JobFuture submit(const ReceiverAwait* chain, int32_t id, const TamorOutputInfo& info,
                     const std::optional<TamorDataLostInfo>& lost);
    void run(const ReceiverAwait* chain, int32_t id, const TamorOutputInfo& info,
             const std::optional<TamorDataLostInfo>& lost);

    const WorkerHandle worker_;
    const int32_t traceId_;
    bool released_ = false;  // receiver worker only
    std::atomic<bool> held_{false};
};

}  // namespace tamor
