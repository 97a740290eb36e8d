#pragma once

#include <jni.h>

#include <cstdint>
#include <memory>

#include "rxlib/jni/callback_for_java.h"
#include "rxlib/report/tamor_debug_callback.h"

namespace tamor {

// A Java ITamorDebugCallback, called on the kind's receiver worker. A debug event whose Java
// record the VM cannot make is dropped with a warning.
class TamorDebugCallbackForJava final : public CallbackForJava, public ITamorDebugCallback {
  public:
    // None for a null object (the stream has no debug callback of that kind); throws TamorError
    // -6 when the VM grants no global reference.
    static std::shared_ptr<TamorDebugCallbackForJava> create(JNIEnv* env, jobject object,
                                                             int32_t kind);

    TamorDebugCallbackForJava(jobject globalRef, int32_t kind) noexcept
        : CallbackForJava(globalRef), kind_(kind) {}

    void onNotifyDebugEvent(int32_t id, const TamorDebugEventInfo& info) override;
    void onNotifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets, int32_t lost,
                            float lossRate) override;
    void onNotifyPacketSpec(int32_t id, int32_t parityPackets, int32_t cryptAlgo, int32_t keyLength,
                            int32_t auth, int32_t hasAuth) override;

    int32_t kind() const noexcept { return kind_; }

  private:
    const int32_t kind_;
};

}  // namespace tamor
