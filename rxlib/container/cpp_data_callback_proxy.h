#pragma once

#include <memory>

#include "rxlib/container/cpp_callback_info.h"
#include "rxlib/container/receiver_data_callback.h"

namespace tamor {

// Delivers a receiver's units to a C data entry; its records are freed by destroy.
class CppDataCallbackProxy final : public ReceiverDataCallback {
  public:
    CppDataCallbackProxy(WorkerHandle worker, int32_t traceId,
                         std::unique_ptr<CppCallbackInfo> info);

  private:
    void deliver(int32_t id, const TamorOutputInfo& info,
                 const std::optional<TamorDataLostInfo>& lost) override;
    void release() override;

    std::unique_ptr<CppCallbackInfo> info_;  // receiver worker only after construction
};

}  // namespace tamor
