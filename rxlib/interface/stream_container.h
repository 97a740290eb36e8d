#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "rxlib/container/receiver_await.h"
#include "rxlib/container/tamor_callback_info.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/stage/factories.h"
#include "rxlib/start/start_param.h"
#include "rxlib/utils/worker.h"

namespace tamor {

// One stream slot as the interface object sees it. Every operation but the two format queries
// is called on the interface worker only; the queries are called from any thread and run their
// block on the receiver worker of that kind.
class StreamContainer {
  public:
    using VideoFormatBlock = std::function<int32_t(const ::TamorVideoFormat&)>;
    using AudioFormatBlock = std::function<int32_t(const ::TamorAudioFormat&)>;

    virtual ~StreamContainer() = default;

    // A started stream occupies the slot.
    virtual bool inUse() const = 0;
    // The stream id while in use, else -1.
    virtual int32_t id() const = 0;
    // The running stream's parameters, null while idle.
    virtual StartParamRef param() const = 0;

    // 0 or a negative code; a failed start leaves the slot idle. An empty callback set keeps the
    // callbacks of the previous start (a switch of connection).
    virtual int32_t start(int32_t id, StartParamRef param, CallbackSet callbacks) = 0;
    // -1000 when idle. keepCallbacks keeps the receivers' callbacks for a following start.
    virtual int32_t stop(bool keepCallbacks) = 0;
    // Ends the receivers and their workers; the slot is not used afterwards.
    virtual int32_t destroy() = 0;
    // Marks the slot's receivers awaited while group lives (finalisation, from its beginning).
    virtual void awaitReceivers(ReceiverAwait::Group& group) = 0;

    virtual int32_t putUsbData(const uint8_t* data, int32_t size) = 0;
    virtual int32_t registerCallbackHook(const ::TamorCallbackInfo* callbackInfo) = 0;

    // The block's result; a failure (the receiver worker has ended: TamorError -1000) is thrown.
    virtual int32_t getVideoFormat(const VideoFormatBlock& block) = 0;
    virtual int32_t getAudioFormat(const AudioFormatBlock& block) = 0;

    // The managed callback set the slot holds, handed out once: the slot forgets it.
    virtual std::shared_ptr<TamorCallbackInfo> takeManagedInfo() = 0;
};

using StreamContainerRef = std::shared_ptr<StreamContainer>;

}  // namespace tamor
