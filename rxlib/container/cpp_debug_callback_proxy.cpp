/*
 * Adapts a receiver debug callback to a C debug entry: each of the three notifications is
 * forwarded unchanged to the CppDebugCallbackInfo, and release frees that record.
 */
#include "rxlib/container/cpp_debug_callback_proxy.h"

namespace tamor {

CppDebugCallbackProxy::CppDebugCallbackProxy(WorkerHandle worker,
                                             std::unique_ptr<CppDebugCallbackInfo> info)
    : ReceiverDebugCallback(std::move(worker)), info_(std::move(info)) {}

void CppDebugCallbackProxy::notifyDebugEvent(int32_t id, const TamorDebugEventInfo& info) {
    info_->notifyDebugEvent(id, info);
}

void CppDebugCallbackProxy::notifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets,
                                             int32_t lost, float lossRate) {
    info_->notifyPacketInfo(id, bitRate, packets, lost, lossRate);
}

void CppDebugCallbackProxy::notifyPacketSpec(int32_t id, int32_t parityPackets, int32_t cryptAlgo,
                                             int32_t keyLength, int32_t auth, int32_t hasAuth) {
    info_->notifyPacketSpec(id, parityPackets, cryptAlgo, keyLength, auth, hasAuth);
}

// info_ is null afterwards, so a notification arriving later would dereference null; the receiver
// releases proxies on its worker behind every queued job.
void CppDebugCallbackProxy::release() {
    info_.reset();
}

}  // namespace tamor
