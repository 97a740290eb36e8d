#include "xp/XpMultiWaiter.h"

#include <algorithm>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSlack = std::chrono::milliseconds(5);
constexpr auto kSlice = std::chrono::milliseconds(20);

Clock::time_point endOf(unsigned int timeoutSeconds) {
    if (timeoutSeconds == XP_WAIT_FOREVER) {
        return Clock::time_point::max();
    }
    return Clock::now() + std::chrono::seconds(timeoutSeconds);
}

}  // namespace

XpMultiWaiterBase::XpMultiWaiterBase(XpSemaphore& wakeUp)
    : m_wakeUp(wakeUp), m_error(XPERR_OK), m_unlockOnDestruction(false), m_waitingThread(0) {}

XpMultiWaiterBase::~XpMultiWaiterBase() = default;

// An object wakes its listeners also when this waiter's own attempt fails on it (a writer
// that gives up signals its readers); that wake-up brings nothing and is ignored.
void XpMultiWaiterBase::WakeUp() {
    if (XpGetCurrentNativeThreadID() == m_waitingThread.load()) {
        return;
    }
    m_wakeUp.Unlock();
}

xperr XpMultiWaiterBase::waitForWakeUp(unsigned int timeoutSeconds, Clock::time_point end) {
    if (timeoutSeconds == XP_WAIT_FOREVER) {
        return m_wakeUp.Lock(XP_WAIT_FOREVER);
    }
    for (;;) {
        const auto left = end - Clock::now();
        if (left <= Clock::duration::zero()) {
            return m_wakeUp.Lock(0);
        }
        // The semaphore counts whole seconds: wait those (a few milliseconds of slack keep the
        // first wait at the caller's full time-out), then the last fraction in short slices.
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left + kSlack);
        if (whole.count() > 0) {
            return m_wakeUp.Lock(static_cast<unsigned int>(whole.count()));
        }
        if (m_wakeUp.Lock(0) == XPERR_OK) {
            return XPERR_OK;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(left, kSlice));
    }
}

bool XpMultiWaiterBase::pastDeadline(unsigned int timeoutSeconds, Clock::time_point end) const {
    return timeoutSeconds != XP_WAIT_FOREVER && Clock::now() >= end;
}

void XpMultiWaiterBase::listenOn(std::vector<XpComboSyncObject*> const& objects) {
    m_waitingThread = XpGetCurrentNativeThreadID();
    for (XpComboSyncObject* object : objects) {
        object->AddListener(this);
    }
}

void XpMultiWaiterBase::stopListening(std::vector<XpComboSyncObject*> const& objects) {
    for (XpComboSyncObject* object : objects) {
        object->RemoveListener(this);
    }
    m_waitingThread = 0;
}

// ---- XpMultiLockOne ----

XpMultiLockOne::XpMultiLockOne(bool unlockOnDestruction, std::vector<XpComboSyncObject*>& objects,
                               XpSemaphore& wakeUp, unsigned int timeoutSeconds)
    : XpMultiWaiterBase(wakeUp), m_lockedIndex(-1), m_lockedObject(nullptr) {
    m_unlockOnDestruction = unlockOnDestruction;
    waitOneImpl(objects, timeoutSeconds);
}

XpMultiLockOne::XpMultiLockOne(bool unlockOnDestruction, XpComboSyncObject* first,
                               XpComboSyncObject* second, XpSemaphore& wakeUp,
                               unsigned int timeoutSeconds)
    : XpMultiWaiterBase(wakeUp), m_lockedIndex(-1), m_lockedObject(nullptr) {
    m_unlockOnDestruction = unlockOnDestruction;
    waitOneImpl({first, second}, timeoutSeconds);
}

XpMultiLockOne::~XpMultiLockOne() {
    if (m_unlockOnDestruction && m_lockedObject != nullptr) {
        m_lockedObject->Unlock();
    }
}

void XpMultiLockOne::waitOneImpl(std::vector<XpComboSyncObject*> const& objects,
                                 unsigned int timeoutSeconds) {
    const Clock::time_point end = endOf(timeoutSeconds);
    // Listening before the first attempt: a release between an attempt and the wait below
    // still wakes the wait.
    listenOn(objects);
    for (;;) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->Lock(0) == XPERR_OK) {
                m_lockedIndex = static_cast<int32_t>(i);
                m_lockedObject = objects[i];
                m_error = XPERR_OK;
                stopListening(objects);
                return;
            }
        }
        // Wake-ups that bring nothing do not stretch the wait past its limit.
        m_error = pastDeadline(timeoutSeconds, end) ? XPERR_SYNC_BUSY
                                                    : waitForWakeUp(timeoutSeconds, end);
        if (m_error != XPERR_OK) {
            break;
        }
    }
    stopListening(objects);
}

// ---- XpMultiLockAll ----

XpMultiLockAll::XpMultiLockAll(bool unlockOnDestruction, std::vector<XpComboSyncObject*>& objects,
                               XpSemaphore& wakeUp, unsigned int timeoutSeconds)
    : XpMultiWaiterBase(wakeUp) {
    m_unlockOnDestruction = unlockOnDestruction;
    waitAllImpl(objects, timeoutSeconds);
}

XpMultiLockAll::XpMultiLockAll(bool unlockOnDestruction, XpComboSyncObject* first,
                               XpComboSyncObject* second, XpSemaphore& wakeUp,
                               unsigned int timeoutSeconds)
    : XpMultiWaiterBase(wakeUp) {
    m_unlockOnDestruction = unlockOnDestruction;
    waitAllImpl({first, second}, timeoutSeconds);
}

XpMultiLockAll::~XpMultiLockAll() {
    if (!m_unlockOnDestruction) {
        return;
    }
    for (XpComboSyncObject* object : m_lockedObjects) {
        object->Unlock();
    }
}

void XpMultiLockAll::waitAllImpl(std::vector<XpComboSyncObject*> const& objects,
                                 unsigned int timeoutSeconds) {
    const Clock::time_point end = endOf(timeoutSeconds);
    std::vector<XpComboSyncObject*> pending = objects;
    std::vector<int32_t> pendingIndices;
    for (size_t i = 0; i < objects.size(); ++i) {
        pendingIndices.push_back(static_cast<int32_t>(i));
    }
    listenOn(objects);
    for (;;) {
        for (size_t i = pending.size(); i-- > 0;) {
            if (pending[i]->Lock(0) == XPERR_OK) {
                m_lockedObjects.push_back(pending[i]);
                m_lockedIndices.push_back(pendingIndices[i]);
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                pendingIndices.erase(pendingIndices.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (pending.empty()) {
            m_error = XPERR_OK;
            break;
        }
        m_error = pastDeadline(timeoutSeconds, end) ? XPERR_SYNC_BUSY
                                                    : waitForWakeUp(timeoutSeconds, end);
        if (m_error != XPERR_OK) {
            break;
        }
    }
    stopListening(objects);
}
