// Blocks of the front door: the TamorInterface singleton, the Java binding's state and the
// exported C functions.
#include <memory>
#include <string>

#include "rxlib/container/tamor_callback_info.h"
#include "rxlib/data/result_code.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "rxlib/interface/tamor_interface.h"
#include "rxlib/logging/logger.h"
#include "rxlib/symbols/symbol_blocks.h"
#include "rxlib/symbols/symbol_object.h"
#include "rxlib/utils/jvm_thread.h"

namespace tamor::symbols {

namespace {

using CallbackInfoRef = std::shared_ptr<TamorCallbackInfo>;
using Option = tamor::TamorStartOption;

// The option a start or switch uses: all defaults for a null handle, none for a handle of
// another type (logged, -7).
const Option* optionArg(TamorHandle option, TamorInterfaceInternal& itf) {
    // The defaults are static so that the pointer returned for a null handle stays valid after
    // this function returns.
    static const Option defaults;
    if (option == nullptr) {
        return &defaults;
    }
    const Option* given = valueOf<Option>(option);
    if (given == nullptr) {
        itf.logger().w("Invalid argument: option is not a TamorStartOption.");
    }
    return given;
}

// Fills the record of a format handle; -1 before initialisation whatever the handle is.
template <class Format, int32_t (*Query)(int32_t, Format&)>
int32_t formatOf(int32_t id, TamorHandle format) noexcept {
    // The format handle is resolved inside the guarded lambda. Query fills the host's record in
    // place, and its result becomes the entry's result.
    return TamorInterface::guarded(true, [&](TamorInterfaceInternal& itf) -> int32_t {
        Format* target = valueOf<Format>(format);
        if (target == nullptr) {
            itf.logger().w("Invalid argument: outFormat is invalid.");
            return ResultCode::kInvalidArgument;
        }
        return Query(id, *target);
    });
}

int32_t finalize(TamorSymbolsCallbackInfoReleaser releaser, void* userData) noexcept {
    return guarded([&] {
        // When releaser is null, an empty CallbackReleaser is passed to finalizeLib.
        CallbackReleaser release;
        if (releaser != nullptr) {
            // For each callback info, the shared_ptr is copied into a temporary handle and lent to
            // the host's releaser. That handle is released as soon as the releaser returns, so it
            // is valid only during that call.
            release = [releaser, userData](const CallbackInfoRef& info) {
                TamorHandle lent = newHandle<CallbackInfoRef>([&] { return info; });
                releaser(userData, lent);
                releaseHandle(lent);
            };
        }
        return TamorInterface::finalizeLib(release);
    });
}

int32_t start(int32_t connectType, int32_t group, const char* bindAddress, const char* address,
              TamorHandle callbackInfo, TamorHandle option) noexcept {
    return TamorInterface::guarded(true, [&](TamorInterfaceInternal& itf) -> int32_t {
        // A null callbackInfo and a handle of another type both end here with kInvalidArgument.
        const CallbackInfoRef* callbacks = valueOf<CallbackInfoRef>(callbackInfo);
        if (callbacks == nullptr) {
            itf.logger().w("Invalid argument: callbackInfo is null.");
            return ResultCode::kInvalidArgument;
        }
        // A null option selects the defaults; a handle of another type has already been logged by
        // optionArg.
        const Option* startOption = optionArg(option, itf);
        if (startOption == nullptr) {
            return ResultCode::kInvalidArgument;
        }
        return TamorInterface::start(connectType, group, textArg(bindAddress), textArg(address),
                                     *callbacks, *startOption);
    });
}

// This follows the same option handling as start, but has no callback set; the connection is named
// by id.
int32_t switchConnect(int32_t id, int32_t connectType, int32_t group, const char* bindAddress,
                      const char* address, TamorHandle option) noexcept {
    return TamorInterface::guarded(true, [&](TamorInterfaceInternal& itf) -> int32_t {
        const Option* startOption = optionArg(option, itf);
        if (startOption == nullptr) {
            return ResultCode::kInvalidArgument;
        }
        return TamorInterface::switchConnect(id, connectType, group, textArg(bindAddress),
                                             textArg(address), *startOption);
    });
}

}  // namespace

TamorSymbolsTamorInterface tamorInterfaceSymbols() noexcept {
    return {
        .type = typeEntry<TamorInterface>,
        .instance = []() -> TamorHandle {
            // One static box serves every call, so each caller receives the same instance handle.
            static Boxed<TamorInterface> instance(true);
            return &instance;
        },
        .version = [] { return newText(TamorInterface::version); },
        .finalizeLib = finalize,
        .finishTrace = TamorInterface::finishTrace,
        .getAudioFormat = formatOf<::TamorAudioFormat, TamorInterface::getAudioFormat>,
        .getVideoFormat = formatOf<::TamorVideoFormat, TamorInterface::getVideoFormat>,
        .initializeLib = TamorInterface::initializeLib,
        .start = start,
        .startTrace = TamorInterface::startTrace,
        .stop = TamorInterface::stop,
        .switchConnect = switchConnect,
        .updateSettings = TamorInterface::updateSettings,
    };
}

// The value is read with load() on each call, so the host sees the current value rather than the
// one present when the block was built.
TamorSymbolsJvm jvmSymbols() noexcept {
    return {
        .userFromJvm = [] { return userFromJvm.load(); },
    };
}

// This block holds the exported Tamor_ C functions themselves, while the blocks above wrap
// TamorInterface members.
TamorSymbolsEntries entrySymbols() noexcept {
    return {
        .Tamor_finalizeLib = Tamor_finalizeLib,
        .Tamor_finishTrace = Tamor_finishTrace,
        .Tamor_getAudioFormat = Tamor_getAudioFormat,
        .Tamor_getVideoFormat = Tamor_getVideoFormat,
        .Tamor_initializeLib = Tamor_initializeLib,
        .Tamor_putUsbData = Tamor_putUsbData,
        .Tamor_registerCallbackHook = Tamor_registerCallbackHook,
        .Tamor_start = Tamor_start,
        .Tamor_startTrace = Tamor_startTrace,
        .Tamor_stop = Tamor_stop,
        .Tamor_switchConnect = Tamor_switchConnect,
        .Tamor_updateSettings = Tamor_updateSettings,
    };
}

}  // namespace tamor::symbols
