#pragma once

#include <cstdint>

#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/report/tamor_debug_callback.h"

namespace tamor {

// One C debug entry: user data, the three table functions (a null one does nothing) and the
// C event record it passes. Used on the receiver worker only.
class CppDebugCallbackInfo {
  public:
    // The entry's table must not be null.
    explicit CppDebugCallbackInfo(const ::TamorCallback& entry);
    CppDebugCallbackInfo(const CppDebugCallbackInfo&) = delete;
    CppDebugCallbackInfo& operator=(const CppDebugCallbackInfo&) = delete;

    void notifyPacketSpec(int32_t id, int32_t parityPackets, int32_t cryptAlgo, int32_t keyLength,
                          int32_t auth, int32_t hasAuth);
    void notifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets, int32_t lost,
                          float lossRate);
    // Copies the seven C fields of the managed record and passes the C record.
    void notifyDebugEvent(int32_t id, const TamorDebugEventInfo& info);

  private:
    void* const userData_;
    TamorOnNotifyPacketSpec onNotifyPacketSpec_;
    TamorOnNotifyPacketInfo onNotifyPacketInfo_;
    TamorOnNotifyDebugEvent onNotifyDebugEvent_;
    ::TamorDebugEventInfo debugEventInfo_{};
};

}  // namespace tamor
