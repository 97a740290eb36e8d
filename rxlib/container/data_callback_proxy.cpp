/*
 * Forwards each delivery that ReceiverDataCallback runs on the receiver worker to the host's
 * managed callback. A hook is passed on only when that callback implements ISetCallbackHook, and
 * on release a destroyable callback is destroyed before the share is dropped.
 */
#include "rxlib/container/data_callback_proxy.h"

#include "rxlib/container/cpp_callback_info.h"

namespace tamor {

DataCallbackProxy::DataCallbackProxy(WorkerHandle worker, int32_t traceId,
                                     std::shared_ptr<ITamorCallback> callback)
    : ReceiverDataCallback(std::move(worker), traceId), callback_(std::move(callback)) {}

void DataCallbackProxy::setCallbackHook(std::unique_ptr<CppCallbackInfo> hook) {
    if (auto* target = dynamic_cast<ISetCallbackHook*>(callback_.get())) {
        target->setCallbackHook(std::move(hook));
    }
}

void DataCallbackProxy::deliver(int32_t id, const TamorOutputInfo& info,
                                const std::optional<TamorDataLostInfo>& lost) {
    callback_->onReceiveData(id, info, lost);
}

void DataCallbackProxy::release() {
    if (auto* destroyable = dynamic_cast<IDestroyable*>(callback_.get())) {
        destroyable->destroy();
    }
    // Reached only through the base destroy, which sets released_ first, so runs still queued
    // return before deliver and never use the emptied pointer.
    callback_.reset();
}

}  // namespace tamor
