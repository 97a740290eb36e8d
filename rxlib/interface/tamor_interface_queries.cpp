// Stream queries, the USB feed, the trace, the callback hook and the settings update.
#include <string>

#include "rxlib/data/result_code.h"
#include "rxlib/interface/tamor_interface_internal.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/settings/settings.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/error_utils.h"

namespace tamor {

template <class Query>
int32_t TamorInterfaceInternal::runFormatQuery(int32_t id, Query&& query) {
    StreamContainerRef container = runOnMyWorker([this, id] { return findStream(id); });
    if (!container) {
        return ResultCode::kInvalidArgument;
    }
    std::shared_lock gate(formatGate_);
    if (containersDestroyed_) {
        throw TamorError(ResultCode::kInternal, "The library was finalized during the query.");
    }
    return query(*container);
}

int32_t TamorInterfaceInternal::getVideoFormat(int32_t id, const VideoFormatOutput& output) {
    if (refusesCaller()) {
        return ResultCode::kRefusedInCallback;
    }
    return runFormatQuery(id, [&](StreamContainer& c) { return c.getVideoFormat(output); });
}

int32_t TamorInterfaceInternal::getAudioFormat(int32_t id, const AudioFormatOutput& output) {
    if (refusesCaller()) {
        return ResultCode::kRefusedInCallback;
    }
    return runFormatQuery(id, [&](StreamContainer& c) { return c.getAudioFormat(output); });
}

int32_t TamorInterfaceInternal::putUsbData(int32_t id, const uint8_t* data, int32_t dataSize) {
    if (refusesCaller()) {
        return ResultCode::kRefusedInCallback;
    }
    if (data == nullptr) {
        logger_.w("Invalid argument: data is null.");
        return ResultCode::kInvalidArgument;
    }
    if (dataSize <= 0) {
        logger_.w([dataSize] {
            return "Invalid argument: dataSize is invalid. (dataSize=" + std::to_string(dataSize) +
                   ")";
        });
        return ResultCode::kInvalidArgument;
    }
    return runOnMyWorker([&]() -> int32_t {
        StreamContainerRef container = findStream(id);
        return container ? container->putUsbData(data, dataSize) : ResultCode::kInvalidArgument;
    });
}

int32_t TamorInterfaceInternal::startTrace(int32_t bufferNum, bool isRingBuffer) {
    if (refusesCaller()) {
        return ResultCode::kRefusedInCallback;
    }
    return runOnMyWorker([&] {
        int32_t result = 0;
        try {
            result = Trace::start(bufferNum, isRingBuffer);
        } catch (...) {
            result = ErrorUtils::handleError(std::current_exception(), nullptr);
        }
        if (result == 0) {
            logger_.d("Trace started.");
        }
        return result;
    });
}

int32_t TamorInterfaceInternal::finishTrace() {
    if (refusesCaller()) {
        return ResultCode::kRefusedInCallback;
    }
    return runOnMyWorker([this] {
        if (!Trace::inForce()) {
            return 0;
        }
        int32_t result = 0;
        try {
            result = Trace::finish(Logging::instance().logDirectory(),
                                   [this](const std::exception_ptr& failure) {
                                       logger_.w([&] { return ErrorUtils::describe(failure); });
                                   });
        } catch (...) {
            result = ErrorUtils::handleError(std::current_exception(), nullptr);
        }
        logger_.d("Trace finished.");
        return result;
    });
}

int32_t TamorInterfaceInternal::registerCallbackHook(int32_t id,
                                                     const ::TamorCallbackInfo* callbackInfo) {
    if (refusesCaller()) {
        return ResultCode::kRefusedInCallback;
    }
    return runOnMyWorker([&]() -> int32_t {
        StreamContainerRef container = findStream(id);
        return container ? container->registerCallbackHook(callbackInfo)
                         : ResultCode::kInvalidArgument;
    });
}

int32_t TamorInterfaceInternal::updateSettings() {
    if (refusesCaller()) {
        return ResultCode::kRefusedInCallback;
    }
    return runOnMyWorker([] { return Settings::update(); });
}

}  // namespace tamor
