#pragma once

#include <jni.h>

#include <cstdint>
#include <memory>

#include "rxlib/container/tamor_callback.h"
#include "rxlib/jni/callback_for_java.h"

namespace tamor {

// A Java ITamorCommonCallback, called on the interface worker.
class TamorCommonCallbackForJava final : public CallbackForJava, public ITamorCommonCallback {
  public:
    // None for a null object; throws TamorError -6 when the VM grants no global reference.
    static std::shared_ptr<TamorCommonCallbackForJava> create(JNIEnv* env, jobject object);

    explicit TamorCommonCallbackForJava(jobject globalRef) noexcept : CallbackForJava(globalRef) {}

    void onLostReceiving(int32_t id) override;
};

}  // namespace tamor
