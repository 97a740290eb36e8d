#pragma once

#include <memory>

#include "rxlib/container/receiver_data_callback.h"
#include "rxlib/container/tamor_callback.h"

namespace tamor {

// Delivers a receiver's units to a managed data callback. A C hook registered later goes on to
// that callback when it can take one.
class DataCallbackProxy final : public ReceiverDataCallback, public ISetCallbackHook {
  public:
    DataCallbackProxy(WorkerHandle worker, int32_t traceId,
                      std::shared_ptr<ITamorCallback> callback);

    // On the receiver worker.
    void setCallbackHook(std::unique_ptr<CppCallbackInfo> hook) override;

  private:
    void deliver(int32_t id, const TamorOutputInfo& info,
                 const std::optional<TamorDataLostInfo>& lost) override;
    void release() override;

    std::shared_ptr<ITamorCallback> callback_;  // receiver worker only after construction
};

}  // namespace tamor
