#pragma once

#include <jni.h>

#include <cstdint>

#include "rxlib/container/tamor_callback.h"

namespace tamor {

// One Java callback object inside the library: a global reference made on the Java thread of
// the start, and the JNI environment of the worker that calls it (set by init on that worker).
// The reference is deleted by release on a Java thread once the stream no longer calls it.
class CallbackForJava : public ICallbackInit {
  public:
    explicit CallbackForJava(jobject globalRef) noexcept : object_(globalRef) {}
    CallbackForJava(const CallbackForJava&) = delete;
    CallbackForJava& operator=(const CallbackForJava&) = delete;

    // Takes the worker thread's environment, on that worker: 0, or -1000 when the worker is not
    // attached to the VM (the adapter then stays without one).
    int32_t init(const WorkerHandle& worker) override;

    // Deletes the global reference through env (the calling Java thread's); a second release
    // deletes nothing.
    void release(JNIEnv* env);

    jobject object() const noexcept { return object_; }
    JNIEnv* jniEnv() const noexcept { return jniEnv_; }

  protected:
    // The environment of the worker; throws std::logic_error before init.
    JNIEnv* requireEnv() const;

  private:
    jobject object_;
    JNIEnv* jniEnv_ = nullptr;  // written and read on the calling worker only
};

// Makes a global reference to object with the calling thread's environment; throws TamorError
// -6 "Failed to allocate new global reference of TamorCallbackInfo." + member when the VM
// gives none.
jobject newCallbackGlobalRef(JNIEnv* env, jobject object, const char* member);

}  // namespace tamor
