// Natives of the Java test's HookProbe: hooks a C data callback into a stream that Java started
// and counts what reaches it.
#include <jni.h>

#include <atomic>

#include "rxlib/include/tamor/tamor_api.h"

namespace {

std::atomic<int32_t> gUnits{0};
std::atomic<int32_t> gKind{0};

void onHookedData(void* /*userData*/, int32_t /*id*/, const TamorOutputInfo* info,
                  const TamorDataLostInfo* /*lost*/) {
    gKind.store(info->kind);
    gUnits.fetch_add(1);
}

const TamorDataCallbackTable kTable{&onHookedData};

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_test_HookProbe_register(JNIEnv*, jclass, jint id) {
    TamorCallbackInfo info{};
    info.videoCb = {nullptr, &kTable};
    info.audioCb = {nullptr, &kTable};
    info.metaCb = {nullptr, &kTable};
    return Tamor_registerCallbackHook(id, &info);
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_test_HookProbe_units(JNIEnv*, jclass) {
    return gUnits.load();
}

JNIEXPORT jint JNICALL Java_com_qalo_tamor_rxlib_test_HookProbe_kind(JNIEnv*, jclass) {
    return gKind.load();
}

}  // extern "C"
