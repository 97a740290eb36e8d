/*
 * Queues every debug report as a job on the receiver worker that captures the arguments by value
 * and a share of this object, so the reporter never waits for the host. Each job checks released_
 * when it runs, so jobs that run after destroy call nothing.
 */
#include "rxlib/container/receiver_debug_callback.h"

#include "rxlib/container/host_call_scope.h"

namespace tamor {

ReceiverDebugCallback::ReceiverDebugCallback(WorkerHandle worker) : worker_(std::move(worker)) {}

template <class F>
void ReceiverDebugCallback::post(F&& call) {
    worker_->post([self = shared_from_this(), call = std::forward<F>(call)] {
        // released_ is read and written only on the receiver worker, which is why a plain bool
        // serves here.
        if (!self->released_) {
            HostCallScope scope;
            call(*self);
        }
    });
}

void ReceiverDebugCallback::onNotifyDebugEvent(int32_t id, const TamorDebugEventInfo& info) {
    post([id, info](ReceiverDebugCallback& self) { self.notifyDebugEvent(id, info); });
}

void ReceiverDebugCallback::onNotifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets,
                                               int32_t lost, float lossRate) {
    post([=](ReceiverDebugCallback& self) {
        self.notifyPacketInfo(id, bitRate, packets, lost, lossRate);
    });
}

void ReceiverDebugCallback::onNotifyPacketSpec(int32_t id, int32_t parityPackets, int32_t cryptAlgo,
                                               int32_t keyLength, int32_t auth, int32_t hasAuth) {
    post([=](ReceiverDebugCallback& self) {
        self.notifyPacketSpec(id, parityPackets, cryptAlgo, keyLength, auth, hasAuth);
    });
}

// A second destroy does nothing, so release runs at most once.
void ReceiverDebugCallback::destroy() {
    if (!released_) {
        released_ = true;
        release();
    }
}

}  // namespace tamor
