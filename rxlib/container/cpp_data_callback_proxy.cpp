/*
 * Adapts a receiver data callback to a C entry: deliver forwards each unit to the CppCallbackInfo,
 * and release frees it, after which deliver must not run.
 */
#include "rxlib/container/cpp_data_callback_proxy.h"

namespace tamor {

CppDataCallbackProxy::CppDataCallbackProxy(WorkerHandle worker, int32_t traceId,
                                           std::unique_ptr<CppCallbackInfo> info)
    : ReceiverDataCallback(std::move(worker), traceId), info_(std::move(info)) {}

void CppDataCallbackProxy::deliver(int32_t id, const TamorOutputInfo& info,
                                   const std::optional<TamorDataLostInfo>& lost) {
    info_->deliver(id, info, lost);
}

void CppDataCallbackProxy::release() {
    info_.reset();
}

}  // namespace tamor
