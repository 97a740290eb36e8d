/*
 * Adapts an optional Java debug callback for one stream kind. Packet spec and packet info go
 * straight through jniCallVoid as primitives. A debug event first becomes a Java
 * TamorDebugEventInfo, and that local reference is deleted after the call. A missing cache entry
 * or a failed allocation skips the event with a warning.
 */
#include "rxlib/jni/tamor_debug_callback_for_java.h"

#include "rxlib/jni/jni_class_cache.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/utils/jvm_thread.h"

namespace tamor {

namespace {

const char* debugCallbackMember(int32_t kind) noexcept {
    // Same mapping as the data members: 1 gives video, 2 gives audio, and anything else gives
    // meta.
    return kind == 1 ? "videoDebugCb" : kind == 2 ? "audioDebugCb" : "metaDebugCb";
}

}  // namespace

std::shared_ptr<TamorDebugCallbackForJava> TamorDebugCallbackForJava::create(JNIEnv* env,
                                                                             jobject object,
                                                                             int32_t kind) {
    // No adapter is made for an absent debug callback, so nothing is reported for that kind.
    if (object == nullptr) {
        return nullptr;
    }
    return std::make_shared<TamorDebugCallbackForJava>(
        newCallbackGlobalRef(env, object, debugCallbackMember(kind)), kind);
}

void TamorDebugCallbackForJava::onNotifyDebugEvent(int32_t id, const TamorDebugEventInfo& info) {
    JNIEnv* env = requireEnv();
    const JniClassCache& c = jniClassCache();
    // Both entries are needed: one to build the event and one to free it afterwards.
    if (c.callTamorDebugEventInfo_init == nullptr || c.deleteLocalRef == nullptr) {
        jniLogger().w("Java class cache is incomplete; callback skipped.");
        return;
    }
    // Seven values match the "(IIIIIID)V" constructor: six ints, then the ratio as a double.
    jobject event = c.callTamorDebugEventInfo_init(
        env, c.jclassTamorDebugEventInfo, c.jmTamorDebugEventInfo_init,
        static_cast<jint>(info.fecRecoverFailed), static_cast<jint>(info.decryptFailed),
        static_cast<jint>(info.authFailed), static_cast<jint>(info.heavyPacketLoss),
        static_cast<jint>(info.jpegSliceError), static_cast<jint>(info.metaSliceError),
        static_cast<jdouble>(info.fecNeededRatio));
    if (event == nullptr) {
        // The pending allocation exception is cleared so this worker can keep making JNI calls.
        jniClearException(env, "a failed allocation");
        jniLogger().w("Java DebugEventInfo allocation failed");
        return;
    }
    jniCallVoid(env, object(), c.callITamorDebugCallback_onNotifyDebugEvent,
                c.jmITamorDebugCallback_onNotifyDebugEvent,
                "ITamorDebugCallback.onNotifyDebugEvent", static_cast<jint>(id), event);
    // Deleted whether or not the call ran, so repeated events do not pile up local references.
    c.deleteLocalRef(env, event);
}

void TamorDebugCallbackForJava::onNotifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets,
                                                   int32_t lost, float lossRate) {
    const JniClassCache& c = jniClassCache();
    // lossRate widens to jdouble to match the "D" in "(IJIID)V", and bitRate is passed as a jlong.
    jniCallVoid(requireEnv(), object(), c.callITamorDebugCallback_onNotifyPacketInfo,
                c.jmITamorDebugCallback_onNotifyPacketInfo,
                "ITamorDebugCallback.onNotifyPacketInfo", static_cast<jint>(id),
                static_cast<jlong>(bitRate), static_cast<jint>(packets), static_cast<jint>(lost),
                static_cast<jdouble>(lossRate));
}

void TamorDebugCallbackForJava::onNotifyPacketSpec(int32_t id, int32_t parityPackets,
                                                   int32_t cryptAlgo, int32_t keyLength,
                                                   int32_t auth, int32_t hasAuth) {
    const JniClassCache& c = jniClassCache();
    // Six ints, matching "(IIIIII)V".
    jniCallVoid(requireEnv(), object(), c.callITamorDebugCallback_onNotifyPacketSpec,
                c.jmITamorDebugCallback_onNotifyPacketSpec,
                "ITamorDebugCallback.onNotifyPacketSpec", static_cast<jint>(id),
                static_cast<jint>(parityPackets), static_cast<jint>(cryptAlgo),
                static_cast<jint>(keyLength), static_cast<jint>(auth), static_cast<jint>(hasAuth));
}

}  // namespace tamor
