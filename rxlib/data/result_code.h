#pragma once

#include <cstdint>

#include "rxlib/include/tamor/tamor_api.h"
#include "streamrecv_pf/pf_result_codes.h"

namespace tamor {

// The receiver's result codes: 0 success, negative on failure; the values are the public
// header's. Unscoped, so a code is the int32_t every interface returns without a cast. Codes of
// the platform layer pass through unchanged (pf_result_codes.h).
enum ResultCode : int32_t {
    kSuccess = TAMOR_RESULT_SUCCESS,
    kNotInitialized = TAMOR_RESULT_NOT_INITIALIZED,
    kWorkerFailed = TAMOR_RESULT_WORKER_FAILED,
    kOutOfMemory = TAMOR_RESULT_OUT_OF_MEMORY,
    // An argument refused, also a stream id that is not in use.
    kInvalidArgument = TAMOR_RESULT_INVALID_ARGUMENT,
    // -8, first meaning: a start whose connection kind (USB or UDP) conflicts with a running
    // stream, or an operation the stream does not support (USB data without a USB intake, a
    // callback hook on a stream started with C callbacks).
    kConflict = TAMOR_RESULT_CONFLICT,
    // -8, second meaning: stopping a stage that was never started, or using one after destroy.
    kNotStarted = TAMOR_RESULT_NOT_STARTED,
    // -8, third meaning: called from inside a host callback where waiting for a worker the
    // callback blocks would deadlock; nothing was done.
    kRefusedInCallback = TAMOR_RESULT_REFUSED_IN_CALLBACK,
    // Same parameters as a running stream, or a trace already running.
    kAlreadyStarted = TAMOR_RESULT_ALREADY_STARTED,
    kFileOpenFailed = TAMOR_RESULT_FILE_OPEN_FAILED,
    kSettingsFailed = TAMOR_RESULT_SETTINGS_FAILED,
    kNoFreeSlot = TAMOR_RESULT_NO_FREE_SLOT,
    kJvmAttachFailed = TAMOR_RESULT_JVM_ATTACH_FAILED,
    // Any failure without a code of its own: a bug, an index out of range, a worker gone.
    kInternal = TAMOR_RESULT_INTERNAL,
    // -1000 also stands for two or more failures combined into one result.
    kSeveralFailures = TAMOR_RESULT_INTERNAL,
};

// A short English name of a receiver or platform code, for log and debug output only;
// "unknown" for a code without a name.
const char* resultCodeText(int32_t code) noexcept;

}  // namespace tamor
