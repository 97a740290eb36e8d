/*
 * Forwards each debug report, already moved to the receiver worker by ReceiverDebugCallback, to
 * the matching method of the host's managed debug callback. On release a destroyable callback is
 * destroyed, then the share is dropped.
 */
#include "rxlib/container/debug_callback_proxy.h"

namespace tamor {

DebugCallbackProxy::DebugCallbackProxy(WorkerHandle worker,
                                       std::shared_ptr<ITamorDebugCallback> callback)
    : ReceiverDebugCallback(std::move(worker)), callback_(std::move(callback)) {}

void DebugCallbackProxy::notifyDebugEvent(int32_t id, const TamorDebugEventInfo& info) {
    callback_->onNotifyDebugEvent(id, info);
}

void DebugCallbackProxy::notifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets,
                                          int32_t lost, float lossRate) {
    callback_->onNotifyPacketInfo(id, bitRate, packets, lost, lossRate);
}

void DebugCallbackProxy::notifyPacketSpec(int32_t id, int32_t parityPackets, int32_t cryptAlgo,
                                          int32_t keyLength, int32_t auth, int32_t hasAuth) {
    callback_->onNotifyPacketSpec(id, parityPackets, cryptAlgo, keyLength, auth, hasAuth);
}

// Called once, from the base destroy after released_ is set, so reports still queued are skipped
// instead of reaching the emptied callback_.
void DebugCallbackProxy::release() {
    if (auto* destroyable = dynamic_cast<IDestroyable*>(callback_.get())) {
        destroyable->destroy();
    }
    callback_.reset();
}

}  // namespace tamor
