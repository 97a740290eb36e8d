#pragma once

#include <jni.h>

#include <memory>
#include <vector>

#include "rxlib/jni/jni_callback_info.h"

namespace tamor {

// The calling Java thread's queue of callback sets whose Java references wait to be deleted.
// A native queues a set (possibly from the interface worker while the Java thread waits for
// it) and deletes the references on its own Java thread once the interface call returned.
class JniCallbacksReleaser {
  public:
    // The calling thread's releaser, made on first use.
    static JniCallbacksReleaser& get();

    // Queues info unless it is queued already.
    void requireRelease(const std::shared_ptr<JniCallbackInfo>& info);
    // Takes info out of the queue again (its stream keeps it).
    void forget(const std::shared_ptr<JniCallbackInfo>& info);
    // Releases every Java adapter of every queued set through env, in order, and empties the
    // queue.
    void releaseCallbacks(JNIEnv* env);

    std::size_t queued() const noexcept { return queue_.size(); }

  private:
    std::vector<std::shared_ptr<JniCallbackInfo>> queue_;
};

}  // namespace tamor
