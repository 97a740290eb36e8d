// The exported C functions: argument conversion on the caller's thread, then the interface object.
#include <optional>
#include <string>

#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface.h"
#include "rxlib/logging/logger.h"

namespace {

using tamor::TamorInterface;
using tamor::TamorInterfaceInternal;

// A null C string becomes nullopt, which keeps an absent address distinct from an empty one; a
// non-null one is copied.
std::optional<std::string> text(const char* value) {
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// Builds the block that the format queries run. The null check sits inside the block, so it is
// reached only when the block actually runs, and its -7 becomes the block's result.
template <class Format>
auto copyInto(TamorInterfaceInternal& itf, Format* out) {
    // itf is captured by reference, so the block must not outlive the guarded call that holds the
    // object.
    return [&itf, out](const Format& current) -> int32_t {
        if (out == nullptr) {
            itf.logger().w("Invalid argument: outFormat is null.");
            return tamor::ResultCode::kInvalidArgument;
        }
        *out = current;
        return 0;
    };
}

}  // namespace

extern "C" {

int32_t Tamor_initializeLib(void) {
    return TamorInterface::initializeLib();
}

int32_t Tamor_finalizeLib(void) {
    // Passes no releaser.
    return TamorInterface::finalizeLib(nullptr);
}

int32_t Tamor_start(int32_t connectType, int32_t group, const char* bindAddress,
                    const char* address, const TamorCallbackInfo* callbackInfo,
                    const TamorStartOption* option) {
    // true makes failures log through the interface logger.
    return TamorInterface::guarded(true, [&](TamorInterfaceInternal& itf) -> int32_t {
        // Only callbackInfo is checked here; null addresses and a null option are converted and
        // handed on.
        if (callbackInfo == nullptr) {
            itf.logger().w("Invalid argument: callbackInfo is null.");
            return tamor::ResultCode::kInvalidArgument;
        }
        auto param =
            TamorInterface::makeStartParam(connectType, group, text(bindAddress), text(address),
                                           tamor::TamorStartOption::from(option));
        // The CallbackSet wraps the host's raw pointer.
        return itf.start(std::move(param), tamor::CallbackSet{callbackInfo});
    });
}

int32_t Tamor_stop(int32_t id) {
    return TamorInterface::guarded(
        true, [id](TamorInterfaceInternal& itf) { return itf.stop(id, nullptr); });
}

int32_t Tamor_switchConnect(int32_t id, int32_t connectType, int32_t group, const char* bindAddress,
                            const char* address, const TamorStartOption* option) {
    // Unlike start, this takes no callback set and passes no releaser.
    return TamorInterface::guarded(true, [&](TamorInterfaceInternal& itf) {
        return itf.switchConnect(
            id, TamorInterface::makeStartParam(connectType, group, text(bindAddress), text(address),
                                               tamor::TamorStartOption::from(option)));
    });
}

int32_t Tamor_putUsbData(int32_t id, const uint8_t* data, int32_t dataSize) {
    // Only this entry passes false, so a failure on the data path becomes its code without logging
    // through the interface logger.
    return TamorInterface::guarded(
        false, [&](TamorInterfaceInternal& itf) { return itf.putUsbData(id, data, dataSize); });
}

int32_t Tamor_getVideoFormat(int32_t id, TamorVideoFormat* outFormat) {
    return TamorInterface::guarded(true, [&](TamorInterfaceInternal& itf) {
        // A null outFormat is detected only if the query gets as far as running the block.
        return itf.getVideoFormat(id, copyInto(itf, outFormat));
    });
}

int32_t Tamor_getAudioFormat(int32_t id, TamorAudioFormat* outFormat) {
    return TamorInterface::guarded(true, [&](TamorInterfaceInternal& itf) {
        return itf.getAudioFormat(id, copyInto(itf, outFormat));
    });
}

int32_t Tamor_updateSettings(void) {
    return TamorInterface::guarded(
        true, [](TamorInterfaceInternal& itf) { return itf.updateSettings(); });
}

int32_t Tamor_startTrace(int32_t bufferNum, bool isRingBuffer) {
    return TamorInterface::guarded(
        true, [&](TamorInterfaceInternal& itf) { return itf.startTrace(bufferNum, isRingBuffer); });
}

int32_t Tamor_finishTrace(void) {
    return TamorInterface::guarded(true,
                                   [](TamorInterfaceInternal& itf) { return itf.finishTrace(); });
}

int32_t Tamor_registerCallbackHook(int32_t id, const TamorCallbackInfo* callbackInfo) {
    return TamorInterface::guarded(true, [&](TamorInterfaceInternal& itf) -> int32_t {
        // The same null check as in Tamor_start, made before the id is looked up.
        if (callbackInfo == nullptr) {
            itf.logger().w("Invalid argument: callbackInfo is null.");
            return tamor::ResultCode::kInvalidArgument;
        }
        return itf.registerCallbackHook(id, callbackInfo);
    });
}

}  // extern "C"
