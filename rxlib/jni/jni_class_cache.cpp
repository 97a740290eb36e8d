/*
 * Fills the process-wide JniClassCache in stages. It copies native-interface function entries,
 * then field ids of the two format classes, then record classes with their constructors and the
 * callback method ids. Each stage stops at its first missing item and leaves the later entries
 * null. Users check those entries before calling, so a partial cache makes operations skip or fail
 * instead of crashing. Every failed lookup clears the pending Java exception so the next JNI call
 * is allowed.
 */
#include "rxlib/jni/jni_class_cache.h"

#include <string>

#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/utils/jvm_thread.h"

namespace tamor {

namespace {

constexpr const char* kVideoFormatClass = "com/qalo/tamor/rxlib/TamorVideoFormat";
constexpr const char* kAudioFormatClass = "com/qalo/tamor/rxlib/TamorAudioFormat";
constexpr const char* kCallbackClass = "com/qalo/tamor/rxlib/ITamorCallback";
constexpr const char* kOutputInfoClass = "com/qalo/tamor/rxlib/TamorOutputInfo";
constexpr const char* kDataLostInfoClass = "com/qalo/tamor/rxlib/TamorDataLostInfo";
constexpr const char* kDebugEventInfoClass = "com/qalo/tamor/rxlib/TamorDebugEventInfo";
constexpr const char* kDebugCallbackClass = "com/qalo/tamor/rxlib/ITamorDebugCallback";
constexpr const char* kCommonCallbackClass = "com/qalo/tamor/rxlib/ITamorCommonCallback";

// Copies one function-table entry; false when the table lacks it.
template <class Entry>
bool copyEntry(Entry& into, Entry from) {
    // The entry is stored even when null, so a missing function reads as null in the cache.
    into = from;
    return from != nullptr;
}

bool copyFunctionEntries(const JNINativeInterface_& f, JniClassCache& c) {
    // Short-circuit order: the first missing function stops the copy, and every entry after it
    // stays null.
    return copyEntry(c.newGlobalRef, f.NewGlobalRef) &&
           copyEntry(c.deleteGlobalRef, f.DeleteGlobalRef) &&
           copyEntry(c.deleteLocalRef, f.DeleteLocalRef) &&
           copyEntry(c.setIntField, f.SetIntField) && copyEntry(c.setLongField, f.SetLongField) &&
           copyEntry(c.getStringUTFChars, f.GetStringUTFChars) &&
           copyEntry(c.releaseStringUTFChars, f.ReleaseStringUTFChars) &&
           copyEntry(c.newByteArray, f.NewByteArray) &&
           copyEntry(c.getByteArrayElements, f.GetByteArrayElements) &&
           copyEntry(c.releaseByteArrayElements, f.ReleaseByteArrayElements) &&
           copyEntry(c.getArrayLength, f.GetArrayLength);
}

// A class lookup through the table; the local reference is dropped by the caller.
jclass findClass(JNIEnv* env, const char* name) {
    jclass found = env->functions->FindClass(env, name);
    if (found == nullptr) {
        // FindClass leaves an exception such as NoClassDefFoundError pending, which must be
        // cleared before the next lookup.
        jniClearException(env, name);
    }
    return found;
}

struct FieldRow {
    // A pointer to a cache member, so one loop can write each looked-up id into its own field.
    jfieldID JniClassCache::*id;
    const char* name;
    const char* signature;
};

bool cacheFields(JNIEnv* env, const char* className, std::initializer_list<FieldRow> rows) {
    jclass cls = findClass(env, className);
    if (cls == nullptr) {
        return false;
    }
    JniClassCache& c = jniClassCache();
    bool complete = true;
    // Stops at the first missing field; ids already found stay cached and the rest stay null.
    for (const FieldRow& row : rows) {
        jfieldID id = env->functions->GetFieldID(env, cls, row.name, row.signature);
        if (id == nullptr) {
            jniClearException(env, row.name);
            complete = false;
            break;
        }
        c.*row.id = id;
    }
    // The local class reference is dropped on both the success and the failure path.
    env->functions->DeleteLocalRef(env, cls);
    return complete;
}

bool setupClassInformation(JNIEnv* env) {
    const JNINativeInterface_& f = *env->functions;
    // Without these three entries no lookup below could run, so the field ids all stay null.
    if (f.FindClass == nullptr || f.GetFieldID == nullptr || f.DeleteLocalRef == nullptr) {
        return false;
    }
    using C = JniClassCache;
    // Signatures follow the Java field types: "I" is an int and "J" is a long, so bitRate is read
    // as a 64-bit value and the rest as 32-bit.
    return cacheFields(env, kVideoFormatClass,
                       {{&C::jfTamorVideoFormat_mediaFormat, "mediaFormat", "I"},
                        {&C::jfTamorVideoFormat_bitRate, "bitRate", "J"},
                        {&C::jfTamorVideoFormat_frameRate, "frameRate", "I"},
                        {&C::jfTamorVideoFormat_width, "width", "I"},
                        {&C::jfTamorVideoFormat_height, "height", "I"}}) &&
           cacheFields(env, kAudioFormatClass,
                       {{&C::jfTamorAudioFormat_mediaFormat, "mediaFormat", "I"},
                        {&C::jfTamorAudioFormat_bitRate, "bitRate", "J"},
                        {&C::jfTamorAudioFormat_sampleRate, "sampleRate", "I"},
                        {&C::jfTamorAudioFormat_channel, "channel", "I"}});
}

// A record class: kept as a global reference with its constructor.
bool cacheRecord(JNIEnv* env, const char* className, const char* signature, jclass& classEntry,
                 jmethodID& ctor, JniClassCache::NewObjectEntry& call) {
    const JNINativeInterface_& f = *env->functions;
    jclass local = findClass(env, className);
    if (local == nullptr) {
        return false;
    }
    // A global reference keeps the class usable on other threads after this call returns; the
    // local one is deleted right away.
    auto global = static_cast<jclass>(f.NewGlobalRef(env, local));
    f.DeleteLocalRef(env, local);
    if (global == nullptr) {
        return false;
    }
    classEntry = global;
    // If the constructor is missing, the class stays cached but the call entry stays null, so a
    // check on the call entry skips building this record.
    jmethodID id = f.GetMethodID(env, global, "<init>", signature);
    if (id == nullptr) {
        jniClearException(env, className);
        return false;
    }
    ctor = id;
    // The call entry is set last, only after both the class and the constructor are present.
    call = f.NewObject;
    return true;
}

struct MethodRow {
    jmethodID JniClassCache::*id;
    JniClassCache::CallVoid JniClassCache::*call;
    const char* name;
    const char* signature;
};

// A callback interface: only the method ids are kept.
bool cacheMethods(JNIEnv* env, const char* className, std::initializer_list<MethodRow> rows) {
    const JNINativeInterface_& f = *env->functions;
    jclass cls = findClass(env, className);
    if (cls == nullptr) {
        return false;
    }
    JniClassCache& c = jniClassCache();
    bool complete = true;
    for (const MethodRow& row : rows) {
        jmethodID id = f.GetMethodID(env, cls, row.name, row.signature);
        if (id == nullptr) {
            jniClearException(env, row.name);
            complete = false;
            break;
        }
        c.*row.id = id;
        // Method ids come from the interface class, and CallVoidMethod dispatches them on any
        // implementing object later.
        c.*row.call = f.CallVoidMethod;
    }
    f.DeleteLocalRef(env, cls);
    return complete;
}

bool setupCallbackClassInformation(JNIEnv* env) {
    const JNINativeInterface_& f = *env->functions;
    // Every function that cacheRecord and cacheMethods call must be present before any of them is
    // tried.
    if (f.FindClass == nullptr || f.GetMethodID == nullptr || f.CallVoidMethod == nullptr ||
        f.NewObject == nullptr || f.NewGlobalRef == nullptr || f.DeleteLocalRef == nullptr) {
        return false;
    }
    using C = JniClassCache;
    C& c = jniClassCache();
    // The groups are cached in this order, and the first failing group leaves all later groups
    // null. For example, a missing TamorDataLostInfo constructor also leaves both debug and common
    // callbacks unset.
    return cacheMethods(env, kCallbackClass,
                        {{&C::jmITamorCallback_onReceiveData, &C::callITamorCallback_onReceiveData,
                          "onReceiveData",
                          "(ILcom/qalo/tamor/rxlib/TamorOutputInfo;"
                          "Lcom/qalo/tamor/rxlib/TamorDataLostInfo;)V"}}) &&
           cacheRecord(env, kOutputInfoClass, "([BJJIII)V", c.jclassTamorOutputInfo,
                       c.jmTamorOutputInfo_init, c.callTamorOutputInfo_init) &&
           cacheRecord(env, kDataLostInfoClass, "(II)V", c.jclassTamorDataLostInfo,
                       c.jmTamorDataLostInfo_init, c.callTamorDataLostInfo_init) &&
           cacheRecord(env, kDebugEventInfoClass, "(IIIIIID)V", c.jclassTamorDebugEventInfo,
                       c.jmTamorDebugEventInfo_init, c.callTamorDebugEventInfo_init) &&
           cacheMethods(
               env, kDebugCallbackClass,
               {{&C::jmITamorDebugCallback_onNotifyPacketSpec,
                 &C::callITamorDebugCallback_onNotifyPacketSpec, "onNotifyPacketSpec", "(IIIIII)V"},
                {&C::jmITamorDebugCallback_onNotifyPacketInfo,
                 &C::callITamorDebugCallback_onNotifyPacketInfo, "onNotifyPacketInfo", "(IJIID)V"},
                {&C::jmITamorDebugCallback_onNotifyDebugEvent,
                 &C::callITamorDebugCallback_onNotifyDebugEvent, "onNotifyDebugEvent",
                 "(ILcom/qalo/tamor/rxlib/TamorDebugEventInfo;)V"}}) &&
           cacheMethods(
               env, kCommonCallbackClass,
               {{&C::jmITamorCommonCallback_onLostReceiving,
                 &C::callITamorCommonCallback_onLostReceiving, "onLostReceiving", "(I)V"}});
}

}  // namespace

JniClassCache& jniClassCache() {
    // Built on first call; the static is initialised once per process.
    static JniClassCache cache;
    return cache;
}

void jniClassInit(JNIEnv* env) {
    if (env == nullptr || env->functions == nullptr) {
        return;
    }
    // Without the copied functions the class lookups are not tried at all.
    if (!copyFunctionEntries(*env->functions, jniClassCache())) {
        return;
    }
    // The two setups run independently, so a failure in the format classes does not stop the
    // callback classes from being cached.
    if (!setupClassInformation(env)) {
        jniLogger().e("setupClassInformation failed.");
    }
    if (!setupCallbackClassInformation(env)) {
        jniLogger().e("setupCallbackClassInformation failed.");
    }
}

bool jniClearException(JNIEnv* env, const char* what) {
    const JNINativeInterface_& f = *env->functions;
    // Without ExceptionCheck no pending exception can be detected, so the call reports none.
    if (f.ExceptionCheck == nullptr || f.ExceptionCheck(env) == JNI_FALSE) {
        return false;
    }
    f.ExceptionClear(env);
    // The message is built by a lambda and passed to the logger instead of a finished string.
    jniLogger().w([what] { return std::string("Java exception cleared after ") + what + "."; });
    return true;
}

void jniWarnIncompleteCache() noexcept {
    jniLogger().w("Java class cache is incomplete; callback skipped.");
}

}  // namespace tamor
