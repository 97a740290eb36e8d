#pragma once

#include <memory>

#include "rxlib/container/receiver_debug_callback.h"

namespace tamor {

// Hands a receiver's debug reports to a managed debug callback.
class DebugCallbackProxy final : public ReceiverDebugCallback {
  public:
    DebugCallbackProxy(WorkerHandle worker, std::shared_ptr<ITamorDebugCallback> callback);

  private:
    void notifyDebugEvent(int32_t id, const TamorDebugEventInfo& info) override;
    void notifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets, int32_t lost,
                          float lossRate) override;
    void notifyPacketSpec(int32_t id, int32_t parityPackets, int32_t cryptAlgo, int32_t keyLength,
                          int32_t auth, int32_t hasAuth) override;
    void release() override;

    std::shared_ptr<ITamorDebugCallback> callback_;  // receiver worker only after construction
};

}  // namespace tamor
