/*
 * Adapts an optional Java common callback: creating it from a null object gives no adapter, and
 * onLostReceiving forwards the id through the cached method.
 */
#include "rxlib/jni/tamor_common_callback_for_java.h"

#include "rxlib/jni/jni_class_cache.h"

namespace tamor {

std::shared_ptr<TamorCommonCallbackForJava> TamorCommonCallbackForJava::create(JNIEnv* env,
                                                                               jobject object) {
    // Unlike data callbacks, a missing common callback is allowed.
    if (object == nullptr) {
        return nullptr;
    }
    return std::make_shared<TamorCommonCallbackForJava>(
        newCallbackGlobalRef(env, object, "commonCb"));
}

void TamorCommonCallbackForJava::onLostReceiving(int32_t id) {
    const JniClassCache& c = jniClassCache();
    // jniCallVoid logs and skips when the cache lacks the method.
    jniCallVoid(requireEnv(), object(), c.callITamorCommonCallback_onLostReceiving,
                c.jmITamorCommonCallback_onLostReceiving, "ITamorCommonCallback.onLostReceiving",
                static_cast<jint>(id));
}

}  // namespace tamor
