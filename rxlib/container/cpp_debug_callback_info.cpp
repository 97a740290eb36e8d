/*
 * Wraps a C debug table so each notification reaches the host with its user data. Null table
 * functions are replaced by local functions that ignore their arguments, so the three notify
 * methods call through without checks. Event records are copied field by field into a C record
 * owned by this object, and its address is passed on every call.
 */
#include "rxlib/container/cpp_debug_callback_info.h"

namespace tamor {

namespace {

void noPacketSpec(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void noPacketInfo(void*, int32_t, int64_t, int32_t, int32_t, float) {}
void noDebugEvent(void*, int32_t, const ::TamorDebugEventInfo*) {}

// Gives the fallback when f is null, so a stored pointer is never null.
template <class F>
F orNothing(F f, F nothing) {
    return f != nullptr ? f : nothing;
}

}  // namespace

CppDebugCallbackInfo::CppDebugCallbackInfo(const ::TamorCallback& entry)
    : userData_(entry.userData) {
    // The table is read without a null check, which is why the header requires a non-null one.
    const auto* table = static_cast<const TamorDebugCallbackTable*>(entry.callback);
    onNotifyPacketSpec_ = orNothing(table->onNotifyPacketSpec, &noPacketSpec);
    onNotifyPacketInfo_ = orNothing(table->onNotifyPacketInfo, &noPacketInfo);
    onNotifyDebugEvent_ = orNothing(table->onNotifyDebugEvent, &noDebugEvent);
}

void CppDebugCallbackInfo::notifyPacketSpec(int32_t id, int32_t parityPackets, int32_t cryptAlgo,
                                            int32_t keyLength, int32_t auth, int32_t hasAuth) {
    onNotifyPacketSpec_(userData_, id, parityPackets, cryptAlgo, keyLength, auth, hasAuth);
}

void CppDebugCallbackInfo::notifyPacketInfo(int32_t id, int64_t bitRate, int32_t packets,
                                            int32_t lost, float lossRate) {
    onNotifyPacketInfo_(userData_, id, bitRate, packets, lost, lossRate);
}

void CppDebugCallbackInfo::notifyDebugEvent(int32_t id, const TamorDebugEventInfo& info) {
    // The same C record is passed every time and overwritten by the next event.
    debugEventInfo_.fecNeededRatio = info.fecNeededRatio;
    debugEventInfo_.fecRecoverFailed = info.fecRecoverFailed;
    debugEventInfo_.decryptFailed = info.decryptFailed;
    debugEventInfo_.authFailed = info.authFailed;
    debugEventInfo_.heavyPacketLoss = info.heavyPacketLoss;
    debugEventInfo_.jpegSliceError = info.jpegSliceError;
    debugEventInfo_.metaSliceError = info.metaSliceError;
    onNotifyDebugEvent_(userData_, id, &debugEventInfo_);
}

}  // namespace tamor
