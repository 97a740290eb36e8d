#pragma once

#include <jni.h>

#include <cstdint>

#include "rxlib/container/tamor_callback.h"

namespace tamor {

// One Java callback object inside the library: a global reference made on the Java thread of
// the start, and the JNI environment of the worker that calls it (set by init on that worker).
// The reference is deleted by release on a Java thread once the stream no longer calls it.
//
// A worker that its owner did not attach to the VM is attached by init while the library runs
// for Java, and detached again when the last adapter initialised on it is destroyed there
// (leaveWorker): the receiver workers must carry an environment to call Java at all.
class CallbackForJava : public ICallbackInit, public IDestroyable {
  public:
    explicit CallbackForJava(jobject globalRef) noexcept : object_(globalRef) {}
    CallbackForJava(const CallbackForJava&) = delete;
    CallbackForJava& operator=(const CallbackForJava&) = delete;

    // Takes the worker thread's environment, on that worker: 0, or -1000 when the worker is not
    // attached to the VM and cannot be (the adapter then stays without one).
    int32_t init(const WorkerHandle& worker) override;

    // Called by the receiver on its worker when it drops the adapter: ends an attachment that
    // init made.
    void destroy() override { leaveWorker(); }

    // Deletes the global reference through env (the calling Java thread's); a second release
    // deletes nothing.
    void release(JNIEnv* env) noexcept;

    jobject object() const noexcept { return object_; }
    JNIEnv* jniEnv() const noexcept { return jniEnv_; }

  protected:
    // The environment of the worker; throws std::logic_error before init.
    JNIEnv* requireEnv() const;
    void leaveWorker();

  private:
    jobject object_;
    JNIEnv* jniEnv_ = nullptr;       // written and read on the calling worker only
    bool countsAttachment_ = false;  // init attached the worker, or joined an attachment it made
};

// Makes a global reference to object with the calling thread's environment; throws TamorError
// -6 "Failed to allocate new global reference of TamorCallbackInfo." + member when the VM
// gives none.
jobject newCallbackGlobalRef(JNIEnv* env, jobject object, const char* member);

}  // namespace tamor
