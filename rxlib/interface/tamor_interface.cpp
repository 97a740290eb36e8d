/*
 * Keeps the process-wide interface object and routes the static entry points to it. Initialisation
 * and finalisation serialise on a spin lock over an atomic flag. The object pointer itself is
 * swapped and read under a mutex, so each caller takes a shared_ptr copy that keeps the object
 * alive while its call runs. During finalisation the object is moved to gFinalizing, where
 * forCaller still finds it for host callbacks, until endFinalizing clears it. The other members
 * each wrap one call on the object in guarded.
 */
#include "rxlib/interface/tamor_interface.h"

#include <sched.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "rxlib/container/host_call_scope.h"
#include "rxlib/data/result_code.h"
#include "rxlib/utils/error_utils.h"

namespace tamor {

namespace {

// Serialises initialisations and finalisations: 0 free, 1 held.
std::atomic<int32_t> initializing{0};

// The interface object in force. Set only under `initializing`; the mutex makes the short
// reads of other entries safe against the swap.
std::mutex gInterfaceMutex;
std::shared_ptr<TamorInterfaceInternal> gTamorInterface;
// The object being finalised, while its finalisation runs: host callbacks of its streams still
// reach it (their calls would wait for the finalisation and are refused).
std::shared_ptr<TamorInterfaceInternal> gFinalizing;

class InitializingLock {
  public:
    InitializingLock() noexcept {
        int32_t expected = 0;
        // A failed compare_exchange_weak writes the current value, 1, into expected, so expected
        // is reset to 0 before the next try. sched_yield gives up the CPU between tries. Acquire
        // pairs with the release in the destructor.
        while (!initializing.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            expected = 0;
            sched_yield();
        }
    }
    ~InitializingLock() { initializing.store(0, std::memory_order_release); }
    InitializingLock(const InitializingLock&) = delete;
    InitializingLock& operator=(const InitializingLock&) = delete;
};

std::shared_ptr<TamorInterfaceInternal> exchangeInterface(
    std::shared_ptr<TamorInterfaceInternal> next) {
    std::lock_guard lock(gInterfaceMutex);
    // In initializeLib the returned previous object is always null, because current() was null
    // under the same InitializingLock.
    return std::exchange(gTamorInterface, std::move(next));
}

// Takes the object in force out for its finalisation.
std::shared_ptr<TamorInterfaceInternal> beginFinalizing() {
    std::lock_guard lock(gInterfaceMutex);
    // Moving the object in one locked step leaves no moment in which forCaller finds neither
    // object.
    gFinalizing = std::exchange(gTamorInterface, nullptr);
    return gFinalizing;
}

void endFinalizing() {
    std::lock_guard lock(gInterfaceMutex);
    // From here on forCaller returns null even inside host callbacks, so their guarded calls get
    // -1.
    gFinalizing.reset();
}

}  // namespace

StartParamRef TamorInterface::makeStartParam(int32_t connectType, int32_t group,
                                             std::optional<std::string> bindAddress,
                                             std::optional<std::string> address,
                                             TamorStartOption option) {
    auto param = std::make_shared<StartParam>();
    param->connectType = connectType;
    param->group = group;
    param->bindAddress = std::move(bindAddress);
    param->address = std::move(address);
    param->option = std::move(option);
    return param;
}

std::shared_ptr<TamorInterfaceInternal> TamorInterface::current() {
    std::lock_guard lock(gInterfaceMutex);
    return gTamorInterface;
}

std::shared_ptr<TamorInterfaceInternal> TamorInterface::forCaller() {
    std::lock_guard lock(gInterfaceMutex);
    // gFinalizing is returned only when no object is in force and the caller is inside a host
    // callback; any other thread gets null during finalisation.
    if (!gTamorInterface && HostCallScope::active()) {
        return gFinalizing;
    }
    return gTamorInterface;
}

int32_t TamorInterface::initializeLib() {
    InitializingLock lock;
    // Already initialised: returns 0 without building a second object.
    if (current()) {
        return 0;
    }
    try {
        auto itf = std::make_shared<TamorInterfaceInternal>();
        const int32_t result = itf->initialize();
        // The object is installed whatever initialize returned; only an exception leaves none
        // installed.
        exchangeInterface(std::move(itf));
        return result;
    } catch (...) {
        return ErrorUtils::handleError(std::current_exception(), nullptr);
    }
}

int32_t TamorInterface::finalizeLib(const CallbackReleaser& releaser) {
    // A caller that the finalisation would have to wait for is refused before any lock is taken,
    // and the library stays as it was.
    if (auto itf = forCaller(); itf && itf->refusesFinalizeCaller()) {
        return itf->refuseInCallback("finalizeLib", TamorInterfaceInternal::kWaitsForCaller);
    }
    std::shared_ptr<TamorInterfaceInternal> taken;
    {
        // The lock covers only taking the object out, not the finalisation itself, so an
        // initializeLib on another thread can install a new object meanwhile.
        InitializingLock lock;
        taken = beginFinalizing();
    }
    if (!taken) {
        // Never initialised, or already taken by another finalisation: -1.
        return ResultCode::kNotInitialized;
    }
    int32_t result = 0;
    try {
        result = taken->finalizeLib(releaser);
    } catch (...) {
        // The exception is logged through the taken object's logger, which is still alive here
        // through taken.
        result = ErrorUtils::handleError(std::current_exception(), &taken->logger());
    }
    // Reached on both paths, so gFinalizing is always cleared.
    endFinalizing();
    return result;
}

int32_t TamorInterface::finishTrace() {
    return guarded(true, [](TamorInterfaceInternal& itf) { return itf.finishTrace(); });
}

int32_t TamorInterface::getAudioFormat(int32_t id, ::TamorAudioFormat& format) {
    return guarded(true, [&](TamorInterfaceInternal& itf) {
        // format is written only when the block runs, and the block's 0 then becomes the result.
        return itf.getAudioFormat(id, [&format](const ::TamorAudioFormat& current) {
            format = current;
            return 0;
        });
    });
}

int32_t TamorInterface::getVideoFormat(int32_t id, ::TamorVideoFormat& format) {
    return guarded(true, [&](TamorInterfaceInternal& itf) {
        return itf.getVideoFormat(id, [&format](const ::TamorVideoFormat& current) {
            format = current;
            return 0;
        });
    });
}

int32_t TamorInterface::start(int32_t connectType, int32_t group,
                              std::optional<std::string> bindAddress,
                              std::optional<std::string> address,
                              std::shared_ptr<TamorCallbackInfo> callbackInfo,
                              TamorStartOption option) {
    // The strings and callbackInfo are moved into the StartParam and CallbackSet, so the caller's
    // copies are consumed.
    return guarded(true, [&](TamorInterfaceInternal& itf) {
        return itf.start(makeStartParam(connectType, group, std::move(bindAddress),
                                        std::move(address), std::move(option)),
                         CallbackSet{std::move(callbackInfo)});
    });
}

int32_t TamorInterface::startTrace(int32_t bufferNum, bool isRingBuffer) {
    return guarded(
        true, [&](TamorInterfaceInternal& itf) { return itf.startTrace(bufferNum, isRingBuffer); });
}

int32_t TamorInterface::stop(int32_t id) {
    return guarded(true, [id](TamorInterfaceInternal& itf) { return itf.stop(id, nullptr); });
}

int32_t TamorInterface::switchConnect(int32_t id, int32_t connectType, int32_t group,
                                      std::optional<std::string> bindAddress,
                                      std::optional<std::string> address, TamorStartOption option,
                                      const CallbackReleaser& releaser) {
    return guarded(true, [&](TamorInterfaceInternal& itf) {
        // releaser is passed on by reference, so it must outlive the call, and any managed
        // callback set from a failed restart goes to it.
        return itf.switchConnect(id,
                                 makeStartParam(connectType, group, std::move(bindAddress),
                                                std::move(address), std::move(option)),
                                 releaser);
    });
}

int32_t TamorInterface::updateSettings() {
    return guarded(true, [](TamorInterfaceInternal& itf) { return itf.updateSettings(); });
}

}  // namespace tamor
