#include "rxlib/jni/callback_for_java.h"

#include <stdexcept>
#include <string>

#include "rxlib/data/tamor_error.h"
#include "rxlib/interface/jvm_thread.h"
#include "rxlib/jni/jni_class_cache.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

int32_t CallbackForJava::init(const WorkerHandle& worker) {
    return WorkerUtils::runOnWorker(*worker, [this]() -> int32_t {
        JNIEnv* env = currentJniEnv();
        if (env == nullptr) {
            return -1000;
        }
        jniEnv_ = env;
        return 0;
    });
}

void CallbackForJava::release(JNIEnv* env) {
    if (object_ == nullptr) {
        return;
    }
    const auto deleteGlobalRef = jniClassCache().deleteGlobalRef;
    if (deleteGlobalRef == nullptr) {
        throw TamorError(-1000, "Java class cache has no DeleteGlobalRef.");
    }
    deleteGlobalRef(env, object_);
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
        throw TamorError(-1000, "Java class cache has no NewGlobalRef.");
    }
    jobject global = newGlobalRef(env, object);
    if (global == nullptr) {
        throw TamorError(
            -6, std::string("Failed to allocate new global reference of TamorCallbackInfo.") +
                    member);
    }
    return global;
}

}  // namespace tamor
