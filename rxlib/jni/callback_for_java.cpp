#include "rxlib/jni/callback_for_java.h"

#include <stdexcept>
#include <string>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/jni/jni_class_cache.h"
#include "rxlib/logging/logging.h"
#include "rxlib/utils/jvm_thread.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

namespace {

// Adapters on this thread that hold an attachment made by the binding (not by the worker's
// owner); the thread is detached when the last of them leaves.
thread_local int32_t tBindingAttachments = 0;

}  // namespace

int32_t CallbackForJava::init(const WorkerHandle& worker) {
    return WorkerUtils::runOnWorker(*worker, [this]() -> int32_t {
        bool attachedNow = false;
        if (currentJniEnv() == nullptr && userFromJvm.load(std::memory_order_acquire)) {
            if (attachJvmThread(jniLogSink) != 0) {
                return ResultCode::kInternal;
            }
            attachedNow = true;
        }
        JNIEnv* env = currentJniEnv();
        if (env == nullptr) {
            return ResultCode::kInternal;
        }
        if (!countsAttachment_ && (attachedNow || tBindingAttachments > 0)) {
            ++tBindingAttachments;
            countsAttachment_ = true;
        }
        jniEnv_ = env;
        return 0;
    });
}

void CallbackForJava::leaveWorker() {
    // Only on the thread that init attached: elsewhere the count is another thread's.
    if (!countsAttachment_ || currentJniEnv() != jniEnv_ || tBindingAttachments == 0) {
        return;
    }
    countsAttachment_ = false;
    jniEnv_ = nullptr;
    if (--tBindingAttachments == 0) {
        (void)detachJvmThread(jniLogSink);
    }
}

void CallbackForJava::release(JNIEnv* env) noexcept {
    if (object_ == nullptr) {
        return;
    }
    // A reference exists only when the cache held NewGlobalRef, and it is filled with the rest.
    if (const auto deleteGlobalRef = jniClassCache().deleteGlobalRef) {
        deleteGlobalRef(env, object_);
    }
    object_ = nullptr;
}

JNIEnv* CallbackForJava::requireEnv() const {
    if (jniEnv_ == nullptr) {
        throw std::logic_error("Java callback used before init.");
    }
    return jniEnv_;
}

jobject newCallbackGlobalRef(JNIEnv* env, jobject object, const char* member) {
    const auto newGlobalRef = jniClassCache().newGlobalRef;
    if (newGlobalRef == nullptr) {
        throw TamorError(ResultCode::kInternal, "Java class cache has no NewGlobalRef.");
    }
    jobject global = newGlobalRef(env, object);
    if (global == nullptr) {
        throw TamorError(
            ResultCode::kOutOfMemory,
            std::string("Failed to allocate new global reference of TamorCallbackInfo.") + member);
    }
    return global;
}

}  // namespace tamor
