#pragma once

#include <jni.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "rxlib/container/cpp_callback_info.h"
#include "rxlib/container/tamor_callback.h"
#include "rxlib/jni/callback_for_java.h"

namespace tamor {

// A Java ITamorCallback (video, audio or metadata units). Every unit becomes a Java byte array
// and TamorOutputInfo (plus a TamorDataLostInfo when slices were lost) on the receiver worker;
// once a C hook is set, units go to the hook instead and no JNI call is made.
//
// Under memory pressure a unit whose Java objects the VM cannot make is dropped with a warning;
// the local references made for it are deleted and the stream goes on.
class TamorCallbackForJava final : public CallbackForJava,
                                   public ITamorCallback,
                                   public ISetCallbackHook {
  public:
    // Throws TamorError -7 "Invalid argument: TamorCallbackInfo.<member> is null." for a null
    // object, -6 when the VM grants no global reference.
    static std::shared_ptr<TamorCallbackForJava> create(JNIEnv* env, jobject object, int32_t kind);

    TamorCallbackForJava(jobject globalRef, int32_t kind) noexcept
        : CallbackForJava(globalRef), kind_(kind) {}

    void onReceiveData(int32_t id, const TamorOutputInfo& info,
                       const std::optional<TamorDataLostInfo>& lost) override;
    void setCallbackHook(std::unique_ptr<CppCallbackInfo> hook) override;
    // Frees the hook and leaves the worker; the global reference is left to release.
    void destroy() override;

    int32_t kind() const noexcept { return kind_; }

  private:
    void deliverToJava(int32_t id, const TamorOutputInfo& info,
                       const std::optional<TamorDataLostInfo>& lost);

    const int32_t kind_;
    std::unique_ptr<CppCallbackInfo> hook_;  // receiver worker only
};

// The member name of a data callback of kind in messages: "videoCb", "audioCb" or "metaCb".
const char* dataCallbackMember(int32_t kind) noexcept;

}  // namespace tamor
