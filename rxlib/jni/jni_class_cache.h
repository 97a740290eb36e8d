#pragma once

#include <jni.h>

namespace tamor {

// What the binding needs from the VM after classInit: entries of the native-interface function
// table, the Java record classes, and the field and method ids of the records and callback
// interfaces. Filled once by jniClassInit on the Java thread that loads the TamorInterface
// class, before any other native runs, and only read afterwards (from any thread, every call
// passing that thread's own environment). Never released.
struct JniClassCache {
    decltype(JNINativeInterface_::NewGlobalRef) newGlobalRef = nullptr;
    decltype(JNINativeInterface_::DeleteGlobalRef) deleteGlobalRef = nullptr;
    decltype(JNINativeInterface_::DeleteLocalRef) deleteLocalRef = nullptr;
    decltype(JNINativeInterface_::SetIntField) setIntField = nullptr;
    decltype(JNINativeInterface_::SetLongField) setLongField = nullptr;
    decltype(JNINativeInterface_::GetStringUTFChars) getStringUTFChars = nullptr;
    decltype(JNINativeInterface_::ReleaseStringUTFChars) releaseStringUTFChars = nullptr;
    decltype(JNINativeInterface_::NewByteArray) newByteArray = nullptr;
    decltype(JNINativeInterface_::GetByteArrayElements) getByteArrayElements = nullptr;
    decltype(JNINativeInterface_::ReleaseByteArrayElements) releaseByteArrayElements = nullptr;
    decltype(JNINativeInterface_::GetArrayLength) getArrayLength = nullptr;

    jfieldID jfTamorVideoFormat_mediaFormat = nullptr;
    jfieldID jfTamorVideoFormat_bitRate = nullptr;
    jfieldID jfTamorVideoFormat_frameRate = nullptr;
    jfieldID jfTamorVideoFormat_width = nullptr;
    jfieldID jfTamorVideoFormat_height = nullptr;
    jfieldID jfTamorAudioFormat_mediaFormat = nullptr;
    jfieldID jfTamorAudioFormat_bitRate = nullptr;
    jfieldID jfTamorAudioFormat_sampleRate = nullptr;
    jfieldID jfTamorAudioFormat_channel = nullptr;

    using CallVoid = decltype(JNINativeInterface_::CallVoidMethod);
    using NewObjectEntry = decltype(JNINativeInterface_::NewObject);

    jmethodID jmITamorCallback_onReceiveData = nullptr;
    CallVoid callITamorCallback_onReceiveData = nullptr;

    jclass jclassTamorOutputInfo = nullptr;  // global reference
    jmethodID jmTamorOutputInfo_init = nullptr;
    NewObjectEntry callTamorOutputInfo_init = nullptr;

    jclass jclassTamorDataLostInfo = nullptr;  // global reference
    jmethodID jmTamorDataLostInfo_init = nullptr;
    NewObjectEntry callTamorDataLostInfo_init = nullptr;

    jclass jclassTamorDebugEventInfo = nullptr;  // global reference
    jmethodID jmTamorDebugEventInfo_init = nullptr;
    NewObjectEntry callTamorDebugEventInfo_init = nullptr;

    jmethodID jmITamorDebugCallback_onNotifyPacketSpec = nullptr;
    CallVoid callITamorDebugCallback_onNotifyPacketSpec = nullptr;
    jmethodID jmITamorDebugCallback_onNotifyPacketInfo = nullptr;
    CallVoid callITamorDebugCallback_onNotifyPacketInfo = nullptr;
    jmethodID jmITamorDebugCallback_onNotifyDebugEvent = nullptr;
    CallVoid callITamorDebugCallback_onNotifyDebugEvent = nullptr;

    jmethodID jmITamorCommonCallback_onLostReceiving = nullptr;
    CallVoid callITamorCommonCallback_onLostReceiving = nullptr;
};

// The process-wide cache.
JniClassCache& jniClassCache();

// Fills the cache from the calling thread's environment. Class names go to FindClass in the
// plain form ("com/qalo/tamor/rxlib/TamorOutputInfo"): the descriptor form is not a class name.
// An incomplete cache is logged; the operations needing a missing entry fail later with -1000.
void jniClassInit(JNIEnv* env);

// Clears a Java exception left pending by a failed lookup, allocation or callback; true when
// there was one. JNI forbids most calls while one is pending.
bool jniClearException(JNIEnv* env, const char* what);

// Logs that a cached entry a callback needs is missing.
void jniWarnIncompleteCache() noexcept;

// Calls a Java void method through its cached call entry, then clears an exception the Java
// side left; false (nothing called) when the cache lacks the entry.
template <class... Args>
bool jniCallVoid(JNIEnv* env, jobject target, JniClassCache::CallVoid call, jmethodID method,
                 const char* what, Args... args) {
    if (call == nullptr || method == nullptr) {
        jniWarnIncompleteCache();
        return false;
    }
    call(env, target, method, args...);
    jniClearException(env, what);
    return true;
}

}  // namespace tamor
