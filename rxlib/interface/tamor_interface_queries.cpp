// Stream queries, the USB feed, the trace, the callback hook and the settings update.
#include <algorithm>
#include <optional>
#include <string>

#include "rxlib/data/result_code.h"
#include "rxlib/interface/tamor_interface_internal.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/settings/settings.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/error_utils.h"

namespace tamor {

// The lookup runs as a job on the interface worker, and the query itself runs afterwards on the
// caller's thread. nullopt means the worker began waiting for the caller's receiver, while a null
// container is an unknown id that findStream has already logged.
template <class Query>
int32_t TamorInterfaceInternal::runFormatQuery(const char* operation, int32_t id, Query&& query) {
    const std::optional<StreamContainerRef> found =
        runForCaller([this, id] { return findStream(id); });
    if (!found) {
        return refuseInCallback(operation, kCallerStopping);
    }
    if (!*found) {
        return ResultCode::kInvalidArgument;
    }
    {
        // The shared lock is released before the query, so a query waiting on a receiver never
        // blocks finalisation's exclusive lock.
        std::shared_lock gate(formatGate_);
        // Compares raw pointers, the same ones destroyContainers lists.
        if (std::find(finalised_.begin(), finalised_.end(), found->get()) != finalised_.end()) {
            // Finalisation has taken the stream since the lookup.
            return unknownStream(id);
        }
    }
    // A container finalised from here on has ended its receiver workers: a query of a host
    // thread gets -1000 (a callback's query reads a copy or runs on its own worker).
    return query(**found);
}

int32_t TamorInterfaceInternal::getVideoFormat(int32_t id, const VideoFormatOutput& output) {
    return runFormatQuery("getVideoFormat", id,
                          [&](StreamContainer& c) { return c.getVideoFormat(output); });
}

int32_t TamorInterfaceInternal::getAudioFormat(int32_t id, const AudioFormatOutput& output) {
    return runFormatQuery("getAudioFormat", id,
                          [&](StreamContainer& c) { return c.getAudioFormat(output); });
}

// Arguments are checked on the caller's thread before any job is posted; a dataSize of 0 or below
// is rejected.
int32_t TamorInterfaceInternal::putUsbData(int32_t id, const uint8_t* data, int32_t dataSize) {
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
    // Lookup and feed share one job, so finalisation, itself a job on the same worker, cannot
    // destroy the container between them.
    const std::optional<int32_t> result = runForCaller([&]() -> int32_t {
        StreamContainerRef container = findStream(id);
        return container ? container->putUsbData(data, dataSize) : ResultCode::kInvalidArgument;
    });
    return result ? *result : refuseInCallback("putUsbData", kCallerStopping);
}

// Exceptions from Trace::start are turned into a result code by handleError; the debug log appears
// only on 0. From startJob this runs inline, since that caller is already on the worker.
int32_t TamorInterfaceInternal::startTrace(int32_t bufferNum, bool isRingBuffer) {
    const std::optional<int32_t> result = runForCaller([&] {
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
    return result ? *result : refuseInCallback("startTrace", kCallerStopping);
}

int32_t TamorInterfaceInternal::finishTrace() {
    const std::optional<int32_t> result = runForCaller([this] {
        // With no trace in force, finishing is a successful no-op.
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
        // Logged whatever the finish result.
        logger_.d("Trace finished.");
        return result;
    });
    return result ? *result : refuseInCallback("finishTrace", kCallerStopping);
}

// Refused before posting when the caller serves this stream: setting the hook between that
// receiver's callbacks would wait for the caller itself.
int32_t TamorInterfaceInternal::registerCallbackHook(int32_t id,
                                                     const ::TamorCallbackInfo* callbackInfo) {
    // The hook is set on the stream's receiver workers, between their callbacks.
    if (callerServes(id)) {
        return refuseInCallback("registerCallbackHook", kWaitsForCaller);
    }
    const std::optional<int32_t> result = runForCaller([&]() -> int32_t {
        StreamContainerRef container = findStream(id);
        return container ? container->registerCallbackHook(callbackInfo)
                         : ResultCode::kInvalidArgument;
    });
    return result ? *result : refuseInCallback("registerCallbackHook", kCallerStopping);
}

int32_t TamorInterfaceInternal::updateSettings() {
    // Runs as a job, so settings change only between other jobs.
    const std::optional<int32_t> result = runForCaller([] { return Settings::update(); });
    return result ? *result : refuseInCallback("updateSettings", kCallerStopping);
}

}  // namespace tamor
