#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rxlib/container/tamor_callback_info.h"
#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/intake/tamor_start_option.h"
#include "rxlib/interface/tamor_interface_internal.h"
#include "rxlib/logging/logger.h"
#include "rxlib/utils/error_utils.h"

namespace tamor {

// The library's front door for callers that hold managed objects (the Java binding); the C
// entries come here for initialisation and finalisation and go to the interface object in force
// for the rest. Every member returns -1 while the library is not initialised, and turns every
// failure into a result code.
//
// Called from inside a host callback, an operation that would wait for a worker the callback
// is blocking returns ResultCode::kRefusedInCallback (-8) instead: every operation
// from a data or debug callback, and finalisation also from the stream-lost callback. The
// library stays as it was.
class TamorInterface {
  public:
    static constexpr const char* version = "1.02";

    // The interface object in force, or null while the library is not initialised.
    static std::shared_ptr<TamorInterfaceInternal> current();

    static int32_t initializeLib();
    // Every managed callback set still held goes to releaser, on the calling thread.
    static int32_t finalizeLib(const CallbackReleaser& releaser);
    static int32_t finishTrace();
    // -7 for an id not in use; otherwise fills format and returns 0.
    static int32_t getAudioFormat(int32_t id, ::TamorAudioFormat& format);
    static int32_t getVideoFormat(int32_t id, ::TamorVideoFormat& format);
    static int32_t start(int32_t connectType, int32_t group, std::optional<std::string> bindAddress,
                         std::optional<std::string> address,
                         std::shared_ptr<TamorCallbackInfo> callbackInfo, TamorStartOption option);
    static int32_t startTrace(int32_t bufferNum, bool isRingBuffer);
    static int32_t stop(int32_t id);
    // A failed restart stops the stream; its managed callback set then goes to releaser.
    static int32_t switchConnect(int32_t id, int32_t connectType, int32_t group,
                                 std::optional<std::string> bindAddress,
                                 std::optional<std::string> address, TamorStartOption option,
                                 const CallbackReleaser& releaser = nullptr);
    static int32_t updateSettings();

    static StartParamRef makeStartParam(int32_t connectType, int32_t group,
                                        std::optional<std::string> bindAddress,
                                        std::optional<std::string> address,
                                        TamorStartOption option);

    // Runs op on the interface object in force inside the error boundary: -1 when there is
    // none; a failure becomes its code, logged through the object's logger when withLogger.
    template <class Op>
    static int32_t guarded(bool withLogger, Op&& op) noexcept;
};

template <class Op>
int32_t TamorInterface::guarded(bool withLogger, Op&& op) noexcept {
    std::shared_ptr<TamorInterfaceInternal> itf = current();
    if (!itf) {
        return ResultCode::kNotInitialized;
    }
    try {
        return op(*itf);
    } catch (...) {
        return ErrorUtils::handleError(std::current_exception(),
                                       withLogger ? &itf->logger() : nullptr);
    }
}

}  // namespace tamor
