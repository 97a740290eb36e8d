#pragma once

#include <memory>

#include "rxlib/container/cpp_debug_callback_info.h"
#include "rxlib/container/receiver_debug_callback.h"

namespace tamor {

// Hands a receiver's debug reports to a C debug entry; its record is freed by destroy.
class CppDebugCallbackProxy final : public ReceiverDebugCallback {
  public:
    CppDebugCallbackProxy(WorkerHandle worker, std::unique_ptr<CppDebugCallbackInfo> info);

  private:
    void notifyDebugEvent(int32_t id, const TamorDebugEventInfo& info) override;
    void notifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets, int32_t lost,
                          float lossRate) override;
    void notifyPacketSpec(int32_t id, int32_t parityPackets, int32_t cryptAlgo, int32_t keyLength,
                          int32_t auth, int32_t hasAuth) override;
    void release() override;

    std::unique_ptr<CppDebugCallbackInfo> info_;  // receiver worker only after construction
};

}  // namespace tamor
