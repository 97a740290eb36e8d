// Stream start, stop and switch of connection.
#include <optional>
#include <string>
#include <utility>

#include "rxlib/data/result_code.h"
#include "rxlib/interface/tamor_interface_internal.h"
#include "rxlib/logging/logger.h"
#include "rxlib/settings/settings.h"
#include "rxlib/start/default_parameter.h"
#include "rxlib/start/param_validator.h"
#include "rxlib/utils/error_utils.h"

namespace tamor {

namespace {

// Wraps past kMaxStreamId: 2147483647 is followed by 0.
int32_t followingId(int32_t id) {
    return id == TamorInterfaceInternal::kMaxStreamId ? 0 : id + 1;
}

// The types must match first. Unicast compares the address, and multicast matches on the same
// group or the same address, so group 3 against group 3 matches even with different addresses. Any
// other type, USB included, always matches, so a second USB start is refused.
bool sameParameters(const StartParam& running, const StartParam& wanted) {
    if (running.connectType != wanted.connectType) {
        return false;
    }
    switch (wanted.connectType) {
        case StartParam::UNICAST:
            return running.address == wanted.address;
        case StartParam::MULTICAST:
            return running.group == wanted.group || running.address == wanted.address;
        default:
            return true;
    }
}

std::string portsText(const TamorStartOption& option) {
    return "videoPort=" + std::to_string(option.videoPort) +
           " audioPort=" + std::to_string(option.audioPort) +
           " metaPort=" + std::to_string(option.metaPort);
}

}  // namespace

int32_t TamorInterfaceInternal::start(StartParamRef param, CallbackSet callbacks) {
    // Only whether the settings job ran is checked; its result value is ignored.
    if (!runForCaller([] { return Settings::update(); })) {
        return refuseInCallback("start", kCallerStopping);
    }
    if (!validateCallback(callbacks)) {
        return ResultCode::kInvalidArgument;
    }
    if (!ParamValidator::validateParam(*param, &logger_)) {
        return ResultCode::kInvalidArgument;
    }
    // Validation and defaults run on the caller's thread, before the start job.
    param = DefaultParameter::applyDefaultParameter(param, &logger_);
    const std::optional<int32_t> result = runForCaller([&] { return startJob(param, callbacks); });
    return result ? *result : refuseInCallback("start", kCallerStopping);
}

// Runs on the worker. A forced trace from the settings is started first and finished again only
// when this start failed and this call had started it. Success returns the new id, which is never
// negative.
int32_t TamorInterfaceInternal::startJob(const StartParamRef& param, const CallbackSet& callbacks) {
    bool forcedTrace = false;
    int32_t result = 0;
    try {
        if (const auto& force = Settings::current()->forceTrace) {
            forcedTrace = startTrace(force->bufferNum, force->isRingBuffer) == 0;
        }
        result = startInternal(param, callbacks);
    } catch (...) {
        result = ErrorUtils::handleError(std::current_exception(), nullptr);
    }
    if (result < 0 && forcedTrace) {
        (void)finishTrace();
    }
    return result;
}

int32_t TamorInterfaceInternal::startInternal(const StartParamRef& param,
                                              const CallbackSet& callbacks) {
    // A running container with the same parameters refuses the start with kAlreadyStarted.
    for (const StreamContainerRef& container : containers_) {
        const StartParamRef running = container->param();
        if (running && sameParameters(*running, *param)) {
            logger_.w([&] {
                return "Already starting by same parameter at id=" +
                       std::to_string(container->id()) + ".";
            });
            return ResultCode::kAlreadyStarted;
        }
    }
    const bool usb = param->connectType == StartParam::USB;
    // USB and UDP streams never run together: any running container of the other kind gives
    // kConflict.
    for (const StreamContainerRef& container : containers_) {
        const StartParamRef running = container->param();
        if (running && (running->connectType == StartParam::USB) != usb) {
            logger_.w(usb ? "Already starting by udp, so can't start by usb"
                          : "Already starting by usb, so can't start by udp");
            return ResultCode::kConflict;
        }
    }
    StreamContainer* chosen = nullptr;
    // The first idle container is reused before the list grows.
    for (const StreamContainerRef& container : containers_) {
        if (!container->inUse()) {
            chosen = container.get();
            break;
        }
    }
    if (chosen == nullptr) {
        chosen = &newRxContainer();
    }
    // The id is chosen after the container, so a thrown kNoFreeSlot leaves nextId_ unchanged.
    const int32_t id = chooseStreamId();
    logStart(id, *param);
    logger_.i("RxContainer starting...");
    const int32_t started = chosen->start(id, param, callbacks);
    if (started != 0) {
        logger_.w([started] {
            return "RxContainer start failed. (ret=" + std::to_string(started) + ")";
        });
        return started;
    }
    logger_.i("RxContainer started.");
    return id;
}

StreamContainer& TamorInterfaceInternal::newRxContainer() {
    // At most 127 containers: the 128th start throws kNoFreeSlot, which startJob turns into a
    // result code. The factory gets the list index as its slot number.
    if (containers_.size() >= static_cast<size_t>(kMaxContainers)) {
        throw TamorError(
            ResultCode::kNoFreeSlot,
            "Already starting " + std::to_string(kMaxContainers) + ". can't start anymore.");
    }
    StreamContainerRef container =
        streamContainerFactory()(static_cast<int32_t>(containers_.size()), worker_);
    containers_.push_back(container);
    return *container;
}

// Starting at nextId_, ids held by in-use containers are skipped. With nextId_ 5 and streams 5 and
// 6 running, 7 is returned and nextId_ becomes 8. The loop ends because at most 127 ids are held.
int32_t TamorInterfaceInternal::chooseStreamId() {
    int32_t id = nextId_;
    auto held = [this](int32_t candidate) {
        for (const StreamContainerRef& container : containers_) {
            if (container->inUse() && container->id() == candidate) {
                return true;
            }
        }
        return false;
    };
    while (held(id)) {
        id = followingId(id);
    }
    nextId_ = followingId(id);
    return id;
}

void TamorInterfaceInternal::logStart(int32_t id, const StartParam& param) {
    logger_.i([&] {
        const std::string idText = std::to_string(id);
        const std::string bind = param.bindAddress.value_or("any");
        // The default branch covers multicast and any other type that is neither USB nor unicast.
        switch (param.connectType) {
            case StartParam::USB:
                return "start usb: id=" + idText;
            case StartParam::UNICAST:
                return "start unicast: id=" + idText + " bind=" + bind +
                       " source=" + param.address.value_or("null") + " " + portsText(param.option);
            default:
                return "start multicast: id=" + idText + " bind=" + bind +
                       " group=" + std::to_string(param.group) +
                       " groupAddress=" + param.address.value_or("null") + " " +
                       portsText(param.option);
        }
    });
}

int32_t TamorInterfaceInternal::stop(int32_t id, const CallbackReleaser& releaser) {
    // The caller's own stream is refused at once, since stopping it waits for that caller.
    if (callerServes(id)) {
        return refuseInCallback("stop", kWaitsForCaller);
    }
    std::shared_ptr<TamorCallbackInfo> held;
    const std::optional<int32_t> result = runForCaller([&]() -> int32_t {
        int32_t stopped = ResultCode::kInvalidArgument;
        if (StreamContainerRef container = findStream(id)) {
            logger_.i("stop: id=" + std::to_string(id));
            stopped = container->stop(false);
            if (releaser) {
                held = container->takeManagedInfo();
            }
            logger_.i("RxContainer stopped.");
        }
        // Runs even for an unknown id, which still returns -7.
        finishForcedTraceAfterStop();
        return stopped;
    });
    // The managed set is released on the caller's thread after the job, and only when a releaser
    // was given.
    if (held) {
        releaser(held);
    }
    return result ? *result : refuseInCallback("stop", kCallerStopping);
}

void TamorInterfaceInternal::finishForcedTraceAfterStop() {
    // finishTrace is posted as a later job instead of being called here, and only when a trace is
    // forced and no stream is in use.
    if (Settings::current()->forceTrace && !anyInUse()) {
        (void)worker_->post([this] { (void)finishTrace(); });
    }
}

int32_t TamorInterfaceInternal::switchConnect(int32_t id, StartParamRef param,
                                              const CallbackReleaser& releaser) {
    if (callerServes(id)) {
        return refuseInCallback("switchConnect", kWaitsForCaller);
    }
    if (!runForCaller([] { return Settings::update(); })) {
        return refuseInCallback("switchConnect", kCallerStopping);
    }
    if (!ParamValidator::validateParam(*param, &logger_)) {
        return ResultCode::kInvalidArgument;
    }
    param = DefaultParameter::applyDefaultParameter(param, &logger_);
    std::shared_ptr<TamorCallbackInfo> held;
    const std::optional<int32_t> result = runForCaller([&]() -> int32_t {
        StreamContainerRef container = findStream(id);
        if (!container) {
            return ResultCode::kInvalidArgument;
        }
        (void)container->stop(true);
        const int32_t started = container->start(id, param, CallbackSet{});
        if (started != 0) {
            // The failed start left the slot idle; its managed set goes back to its binding
            // now, once, instead of being overwritten by the slot's next start.
            if (releaser) {
                held = container->takeManagedInfo();
            }
        }
        return started;
    });
    if (held) {
        releaser(held);
    }
    return result ? *result : refuseInCallback("switchConnect", kCallerStopping);
}

}  // namespace tamor
