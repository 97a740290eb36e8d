/*
 * Adapts Java data callbacks. Each unit goes either to a C hook, when one is set, or through
 * deliverToJava, which builds a Java byte array, a TamorOutputInfo and an optional
 * TamorDataLostInfo and calls the Java onReceiveData. LocalRefs owns the local references of one
 * delivery, so every early return on a failed allocation still deletes what was made. cacheReady
 * is checked before any JNI allocation.
 */
#include "rxlib/jni/tamor_callback_for_java.h"

#include <cstring>
#include <string>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/jni/jni_class_cache.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/utils/jvm_thread.h"

namespace tamor {

namespace {

// Deletes the local references of one delivery, whichever were made.
class LocalRefs {
  public:
    explicit LocalRefs(JNIEnv* env) noexcept : env_(env) {}
    // Runs on every exit from deliverToJava, so drops and normal returns free the same references.
    ~LocalRefs() {
        const auto deleteLocalRef = jniClassCache().deleteLocalRef;
        for (jobject ref : refs_) {
            if (ref != nullptr) {
                deleteLocalRef(env_, ref);
            }
        }
    }
    LocalRefs(const LocalRefs&) = delete;
    LocalRefs& operator=(const LocalRefs&) = delete;

    template <class T>
    T keep(T ref) noexcept {
        // Capacity is three: the byte array, the OutputInfo and the DataLostInfo, the most one
        // delivery keeps.
        refs_[count_++] = ref;
        return ref;
    }

  private:
    JNIEnv* env_;
    jobject refs_[3] = {};
    int count_ = 0;
};

// Only the function and call entries are checked here, including the deleteLocalRef that the
// LocalRefs destructor will call.
bool cacheReady(const JniClassCache& c) {
    return c.newByteArray != nullptr && c.getByteArrayElements != nullptr &&
           c.releaseByteArrayElements != nullptr && c.deleteLocalRef != nullptr &&
           c.callTamorOutputInfo_init != nullptr && c.callTamorDataLostInfo_init != nullptr &&
           c.callITamorCallback_onReceiveData != nullptr;
}

void dropUnit(JNIEnv* env, const char* message) {
    jniClearException(env, "a failed allocation");
    jniLogger().w(message);
}

}  // namespace

const char* dataCallbackMember(int32_t kind) noexcept {
    // Kind 1 gives videoCb, kind 2 gives audioCb, and any other kind, for example 0 or 3, gives
    // metaCb.
    return kind == 1 ? "videoCb" : kind == 2 ? "audioCb" : "metaCb";
}

std::shared_ptr<TamorCallbackForJava> TamorCallbackForJava::create(JNIEnv* env, jobject object,
                                                                   int32_t kind) {
    const char* member = dataCallbackMember(kind);
    if (object == nullptr) {
        throw TamorError(
            ResultCode::kInvalidArgument,
            std::string("Invalid argument: TamorCallbackInfo.") + member + " is null.");
    }
    return std::make_shared<TamorCallbackForJava>(newCallbackGlobalRef(env, object, member), kind);
}

void TamorCallbackForJava::onReceiveData(int32_t id, const TamorOutputInfo& info,
                                         const std::optional<TamorDataLostInfo>& lost) {
    // A set hook takes every unit, and no JNI environment is needed.
    if (hook_) {
        hook_->deliver(id, info, lost);
        return;
    }
    deliverToJava(id, info, lost);
}

void TamorCallbackForJava::deliverToJava(int32_t id, const TamorOutputInfo& info,
                                         const std::optional<TamorDataLostInfo>& lost) {
    JNIEnv* env = requireEnv();
    const JniClassCache& c = jniClassCache();
    if (!cacheReady(c)) {
        jniLogger().w("Java class cache is incomplete; unit dropped.");
        return;
    }
    const int32_t size = info.data.size;
    // Built only after the cache check, so its destructor can rely on deleteLocalRef.
    LocalRefs refs(env);
    jbyteArray bytes = refs.keep(c.newByteArray(env, size));
    if (bytes == nullptr) {
        dropUnit(env, "Java ByteArray of OutputInfo allocation failed");
        return;
    }
    // A size of 0 still yields an empty Java array but skips the element copy.
    if (size > 0) {
        jbyte* elements = c.getByteArrayElements(env, bytes, nullptr);
        if (elements == nullptr) {
            dropUnit(env, "Java ByteArray elements of OutputInfo not granted");
            return;
        }
        std::memcpy(elements, info.data.addressAt(0), static_cast<size_t>(size));
        // Mode 0 writes the copied bytes back into the Java array and frees the buffer.
        c.releaseByteArrayElements(env, bytes, elements, 0);
    }
    jobject output = refs.keep(c.callTamorOutputInfo_init(
        env, c.jclassTamorOutputInfo, c.jmTamorOutputInfo_init, bytes, static_cast<jlong>(info.pts),
        static_cast<jlong>(info.dts), static_cast<jint>(info.kind), static_cast<jint>(info.format),
        static_cast<jint>(info.frameType)));
    if (output == nullptr) {
        dropUnit(env, "Java OutputInfo allocation failed");
        return;
    }
    jobject lostObject = nullptr;
    // The lost-slices record is built only when loss was reported; otherwise Java receives null.
    if (lost) {
        lostObject = refs.keep(c.callTamorDataLostInfo_init(
            env, c.jclassTamorDataLostInfo, c.jmTamorDataLostInfo_init,
            static_cast<jint>(lost->totalSlices), static_cast<jint>(lost->lostSlices)));
        if (lostObject == nullptr) {
            dropUnit(env, "Java DataLostInfo allocation failed");
            return;
        }
    }
    c.callITamorCallback_onReceiveData(env, object(), c.jmITamorCallback_onReceiveData,
                                       static_cast<jint>(id), output, lostObject);
    // An exception thrown by the Java callback is cleared so the worker can make later JNI calls.
    jniClearException(env, "ITamorCallback.onReceiveData");
}

void TamorCallbackForJava::setCallbackHook(std::unique_ptr<CppCallbackInfo> hook) {
    // Replacing the hook destroys the previous one.
    hook_ = std::move(hook);
}

void TamorCallbackForJava::destroy() {
    hook_.reset();
    leaveWorker();
}

}  // namespace tamor
