// The VM's load hook and the native methods of com.qalo.tamor.rxlib.TamorInterface: Java
// arguments become the library's values on the calling Java thread, the interface does the
// work, and Java references of stopped or failed streams are deleted on that same thread.
#include <jni.h>

#include <memory>
#include <string>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface.h"
#include "rxlib/jni/jni_callbacks_releaser.h"
#include "rxlib/jni/jni_class_cache.h"
#include "rxlib/jni/jni_values.h"
#include "rxlib/jni/tamor_callback_for_java.h"
#include "rxlib/jni/tamor_common_callback_for_java.h"
#include "rxlib/jni/tamor_debug_callback_for_java.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/utils/error_utils.h"
#include "rxlib/utils/jvm_thread.h"

namespace {

using tamor::JniCallbacksReleaser;
using tamor::TamorInterface;
using tamor::TamorInterfaceInternal;

// Queues the Java sets that an interface operation hands back with the releaser of the Java
// thread that called it (taken here, on that thread, since the hand-back may run elsewhere).
tamor::CallbackReleaser releaseFunction(JniCallbacksReleaser& releaser) {
    // The lambda captures the releaser by reference, so it must not be used after the call it was
    // made for. Only sets made by this binding (JniCallbackInfo) are queued; any other
    // TamorCallbackInfo is left alone.
    return [&releaser](const std::shared_ptr<tamor::TamorCallbackInfo>& info) {
        if (auto java = std::dynamic_pointer_cast<tamor::JniCallbackInfo>(info)) {
            releaser.requireRelease(java);
        }
    };
}

// Ports and the down-time limit are copied as given. The key, iv and auth key arrays go through
// JniValues::bytes on this thread, because env is valid only here.
tamor::TamorStartOption makeOption(JNIEnv* env, jint videoPort, jint audioPort, jint metaPort,
                                   jint downTimeLimit, jbyteArray secretKey, jbyteArray iv,
                                   jbyteArray authKey) {
    tamor::TamorStartOption option;
    option.videoPort = videoPort;
    option.audioPort = audioPort;
    option.metaPort = metaPort;
    option.downTimeLimit = downTimeLimit;
    option.secretKey = tamor::JniValues::bytes(env, secretKey);
    option.iv = tamor::JniValues::bytes(env, iv);
    option.authKey = tamor::JniValues::bytes(env, authKey);
    return option;
}

// The Java adapters of one start, queued for release before they are made: whatever start
// does not keep is deleted by the releaser on this thread.
void makeAdapters(JNIEnv* env, tamor::JniCallbackInfo& info, jobject videoCb, jobject audioCb,
                  jobject metaCb, jobject commonCb, jobject videoDebugCb, jobject audioDebugCb,
                  jobject metaDebugCb) {
    // Each create gives none for a null Java object and throws TamorError -6 when no global
    // reference is granted. Because info is already queued, adapters made before a throwing create
    // remain reachable by the releaser.
    info.videoCb = tamor::TamorCallbackForJava::create(env, videoCb, TAMOR_KIND_VIDEO);
    info.audioCb = tamor::TamorCallbackForJava::create(env, audioCb, TAMOR_KIND_AUDIO);
    info.metaCb = tamor::TamorCallbackForJava::create(env, metaCb, TAMOR_KIND_META);
    info.commonCb = tamor::TamorCommonCallbackForJava::create(env, commonCb);
    info.videoDebugCb =
        tamor::TamorDebugCallbackForJava::create(env, videoDebugCb, TAMOR_KIND_VIDEO);
    info.audioDebugCb =
        tamor::TamorDebugCallbackForJava::create(env, audioDebugCb, TAMOR_KIND_AUDIO);
    info.metaDebugCb = tamor::TamorDebugCallbackForJava::create(env, metaDebugCb, TAMOR_KIND_META);
}

// Sets int and long fields of a Java format record; false when the cache lacks an entry.
template <class Value>
bool setField(JNIEnv* env, jobject target, jfieldID field, Value value) {
    const tamor::JniClassCache& c = tamor::jniClassCache();
    // A field the class cache did not resolve stops the fill instead of passing a null jfieldID to
    // JNI.
    if (field == nullptr) {
        return false;
    }
    // Chosen at compile time by size: an 8-byte value such as int64_t goes through setLongField,
    // and a 4-byte int32_t through setIntField.
    if constexpr (sizeof(Value) == sizeof(jlong)) {
        c.setLongField(env, target, field, static_cast<jlong>(value));
    } else {
        c.setIntField(env, target, field, static_cast<jint>(value));
    }
    return true;
}

bool fillJava(JNIEnv* env, jobject out, const ::TamorVideoFormat& f) {
    const tamor::JniClassCache& c = tamor::jniClassCache();
    // The && chain stops at the first missing field. If height were missing, the first four fields
    // would already be set and the method would return false.
    return setField(env, out, c.jfTamorVideoFormat_mediaFormat, f.mediaFormat) &&
           setField(env, out, c.jfTamorVideoFormat_bitRate, f.bitRate) &&
           setField(env, out, c.jfTamorVideoFormat_frameRate, f.frameRate) &&
           setField(env, out, c.jfTamorVideoFormat_width, f.width) &&
           setField(env, out, c.jfTamorVideoFormat_height, f.height);
}

bool fillJava(JNIEnv* env, jobject out, const ::TamorAudioFormat& f) {
    const tamor::JniClassCache& c = tamor::jniClassCache();
    return setField(env, out, c.jfTamorAudioFormat_mediaFormat, f.mediaFormat) &&
           setField(env, out, c.jfTamorAudioFormat_bitRate, f.bitRate) &&
           setField(env, out, c.jfTamorAudioFormat_sampleRate, f.sampleRate) &&
           setField(env, out, c.jfTamorAudioFormat_channel, f.channel);
}

// A format query: the values are copied on the receiver worker, the Java fields set here.
template <class Format, class Query>
jint queryFormat(JNIEnv* env, jint id, jobject outFormat, Query query) {
    // The query callback only copies into copied. The Java object is filled afterwards on this
    // thread, because a JNIEnv may be used only on the thread it belongs to.
    return TamorInterface::guarded(true, [&](TamorInterfaceInternal& itf) -> int32_t {
        Format copied{};
        // A null outFormat is rejected inside the callback, so kInvalidArgument comes back only
        // when the query reaches the callback; otherwise the query's own result is returned.
        const bool given = outFormat != nullptr;
        const int32_t result =
            (itf.*query)(id, [&itf, &copied, given](const Format& current) -> int32_t {
                if (!given) {
                    itf.logger().w("Invalid argument: outFormat is null.");
                    return tamor::ResultCode::kInvalidArgument;
                }
                copied = current;
                return 0;
            });
        // A failed query returns before any Java object is touched.
        if (result != 0) {
            return result;
        }
        const tamor::JniClassCache& c = tamor::jniClassCache();
        // setField calls both setters without checking them, so a missing setter or field is
        // turned into TamorError kInternal here. Fields filled before a missing one stay set.
        if (c.setIntField == nullptr || c.setLongField == nullptr ||
            !fillJava(env, outFormat, copied)) {
            throw tamor::TamorError(tamor::ResultCode::kInternal,
                                    "Java class cache is incomplete.");
        }
        return 0;
    });
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
    // The release store pairs with acquire loads of gJavaVM on other threads, so they see the VM
    // once it is stored.
    tamor::gJavaVM.store(vm, std::memory_order_release);
    return JNI_VERSION_1_6;
}

JNIEXPORT void JNICALL Java_com_qalo_tamor_rxlib_TamorInterface_classInit(JNIEnv* env, jclass) {
    // Fills the class cache that setField, queryFormat and putUsbData read their JNI functions and
    // field ids from.
    tamor::jniClassInit(env);
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_TamorInterface_initializeLib(JNIEnv*, jclass) {
    // The flag is set before the library starts, and finalizeLib clears it only after the Java
    // references are released.
    tamor::userFromJvm.store(true, std::memory_order_release);
    return TamorInterface::initializeLib();
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_TamorInterface_finalizeLib(JNIEnv* env, jclass) {
    JniCallbacksReleaser& releaser = JniCallbacksReleaser::get();
    const int32_t result = TamorInterface::finalizeLib(releaseFunction(releaser));
    releaser.releaseCallbacks(env);
    tamor::userFromJvm.store(false, std::memory_order_release);
    return result;
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_TamorInterface_nativeStart(
    JNIEnv* env, jclass, jint connectType, jint group, jstring bindAddress, jstring address,
    jobject videoCb, jobject audioCb, jobject metaCb, jobject commonCb, jobject videoDebugCb,
    jobject audioDebugCb, jobject metaDebugCb, jint videoPort, jint audioPort, jint metaPort,
    jint downTimeLimit, jbyteArray secretKey, jbyteArray iv, jbyteArray authKey) {
    JniCallbacksReleaser& releaser = JniCallbacksReleaser::get();
    const jint result = TamorInterface::guarded(true, [&](TamorInterfaceInternal& itf) -> int32_t {
        // Only 1 to 3 are accepted. A value of 0 or 4 is logged and rejected before any Java
        // reference is made.
        if (connectType < 1 || connectType > 3) {
            itf.logger().w([connectType] {
                return "Invalid argument: connectType is invalid. (connectType=" +
                       std::to_string(connectType) + ")";
            });
            return tamor::ResultCode::kInvalidArgument;
        }
        auto info = std::make_shared<tamor::JniCallbackInfo>();
        // The set is queued before its adapters exist, so they are deleted below when start fails
        // or throws.
        releaser.requireRelease(info);
        makeAdapters(env, *info, videoCb, audioCb, metaCb, commonCb, videoDebugCb, audioDebugCb,
                     metaDebugCb);
        auto param = TamorInterface::makeStartParam(
            connectType, group, tamor::JniValues::text(env, bindAddress),
            tamor::JniValues::text(env, address),
            makeOption(env, videoPort, audioPort, metaPort, downTimeLimit, secretKey, iv, authKey));
        const int32_t id = itf.start(std::move(param), tamor::CallbackSet{info});
        if (id >= 0) {
            releaser.forget(info);  // the stream's container holds the set from now on
        }
        return id;
    });
    // This runs on both success and failure, deleting the queued references while env is still
    // valid.
    releaser.releaseCallbacks(env);
    return result;
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_TamorInterface_stop(JNIEnv* env, jclass, jint id) {
    JniCallbacksReleaser& releaser = JniCallbacksReleaser::get();
    const jint result = TamorInterface::guarded(
        true, [&](TamorInterfaceInternal& itf) { return itf.stop(id, releaseFunction(releaser)); });
    releaser.releaseCallbacks(env);
    return result;
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_TamorInterface_nativeSwitchConnect(
    JNIEnv* env, jclass, jint id, jint connectType, jint group, jstring bindAddress,
    jstring address, jint videoPort, jint audioPort, jint metaPort, jint downTimeLimit,
    jbyteArray secretKey, jbyteArray iv, jbyteArray authKey) {
    JniCallbacksReleaser& releaser = JniCallbacksReleaser::get();
    jint result = 0;
    // switchConnect is not wrapped in guarded here, so exceptions from the argument conversions or
    // the call are turned into a result code by handleError and logged to the JNI logger.
    try {
        auto bind = tamor::JniValues::text(env, bindAddress);
        auto addr = tamor::JniValues::text(env, address);
        auto option =
            makeOption(env, videoPort, audioPort, metaPort, downTimeLimit, secretKey, iv, authKey);
        result =
            TamorInterface::switchConnect(id, connectType, group, std::move(bind), std::move(addr),
                                          std::move(option), releaseFunction(releaser));
    } catch (...) {
        result = tamor::ErrorUtils::handleError(std::current_exception(), &tamor::jniLogger());
    }
    // This runs after the catch as well, so sets already handed back are released even when the
    // call fails.
    releaser.releaseCallbacks(env);
    return result;
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_TamorInterface_putUsbData(JNIEnv* env, jclass,
                                                                           jint id, jbyteArray data,
                                                                           jint size) {
    const tamor::JniClassCache& c = tamor::jniClassCache();
    if (data == nullptr) {
        return tamor::ResultCode::kInvalidArgument;
    }
    if (c.getByteArrayElements == nullptr || c.releaseByteArrayElements == nullptr ||
        c.getArrayLength == nullptr) {
        return tamor::ResultCode::kInternal;
    }
    // The library reads size bytes from the elements: never more than the array holds.
    if (size > c.getArrayLength(env, data)) {
        return tamor::ResultCode::kInvalidArgument;
    }
    jbyte* elements = c.getByteArrayElements(env, data, nullptr);
    if (elements == nullptr) {
        // A null result leaves a pending Java exception, which is cleared before returning to
        // Java.
        tamor::jniClearException(env, "GetByteArrayElements");
        return tamor::ResultCode::kInvalidArgument;
    }
    const jint result = TamorInterface::guarded(false, [&](TamorInterfaceInternal& itf) {
        return itf.putUsbData(id, reinterpret_cast<const uint8_t*>(elements), size);
    });
    // Mode 0 copies the bytes back if needed and frees the buffer, so the pointer is valid only
    // while putUsbData runs.
    c.releaseByteArrayElements(env, data, elements, 0);
    return result;
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_TamorInterface_getVideoFormat(JNIEnv* env, jclass,
                                                                               jint id,
                                                                               jobject outFormat) {
    // The template argument selects the copied type and the fillJava overload used for the Java
    // record.
    return queryFormat<::TamorVideoFormat>(env, id, outFormat,
                                           &TamorInterfaceInternal::getVideoFormat);
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_TamorInterface_getAudioFormat(JNIEnv* env, jclass,
                                                                               jint id,
                                                                               jobject outFormat) {
    return queryFormat<::TamorAudioFormat>(env, id, outFormat,
                                           &TamorInterfaceInternal::getAudioFormat);
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_TamorInterface_startTrace(JNIEnv*, jclass,
                                                                           jint bufferNum,
                                                                           jboolean isRingBuffer) {
    // Any jboolean other than JNI_TRUE is treated as false.
    return TamorInterface::startTrace(bufferNum, isRingBuffer == JNI_TRUE);
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_TamorInterface_finishTrace(JNIEnv*, jclass) {
    return TamorInterface::finishTrace();
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_TamorInterface_updateSettings(JNIEnv*, jclass) {
    return TamorInterface::updateSettings();
}

}  // extern "C"
