#pragma once

// Waits for any one, or for all, of several waitable objects. The whole wait happens in the
// constructor; while it runs the waiter listens on every object, and each object's release
// wakes it through the wake-up semaphore that the caller lends it. The caller's objects and
// semaphore must outlive the waiter.

#include <atomic>
#include <chrono>
#include <vector>

#include "xp/XpThread.h"

class XpMultiWaiterBase {
  public:
    explicit XpMultiWaiterBase(XpSemaphore& wakeUp);
    XpMultiWaiterBase(XpMultiWaiterBase const&) = delete;
    XpMultiWaiterBase& operator=(XpMultiWaiterBase const&) = delete;
    virtual ~XpMultiWaiterBase();

    // Called by an object's release while it holds its own lock.
    void WakeUp();
    // 0 when the wait succeeded, else the wake-up semaphore's failure (0x8201 on time-out).
    xperr GetError() const { return m_error; }

  protected:
    // Waits on the wake-up semaphore for what remains of the caller's time-out, so the whole
    // wait ends by that limit however many wake-ups come without success.
    xperr waitForWakeUp(unsigned int timeoutSeconds, std::chrono::steady_clock::time_point end);
    bool pastDeadline(unsigned int timeoutSeconds, std::chrono::steady_clock::time_point end) const;
    void listenOn(std::vector<XpComboSyncObject*> const& objects);
    void stopListening(std::vector<XpComboSyncObject*> const& objects);

    XpSemaphore& m_wakeUp;
    xperr m_error;
    bool m_unlockOnDestruction;
    // The thread running a wait, 0 outside one.
    std::atomic<unsigned long> m_waitingThread;
};

class XpMultiLockOne : public XpMultiWaiterBase {
  public:
    XpMultiLockOne(bool unlockOnDestruction, std::vector<XpComboSyncObject*>& objects,
                   XpSemaphore& wakeUp, unsigned int timeoutSeconds);
    XpMultiLockOne(bool unlockOnDestruction, XpComboSyncObject* first, XpComboSyncObject* second,
                   XpSemaphore& wakeUp, unsigned int timeoutSeconds);
    ~XpMultiLockOne() override;

    // Index of the locked object in the caller's list, -1 when none.
    int32_t GetLockedIndex() const { return m_lockedIndex; }

  private:
    void waitOneImpl(std::vector<XpComboSyncObject*> const& objects, unsigned int timeoutSeconds);

    int32_t m_lockedIndex;
    XpComboSyncObject* m_lockedObject;
};

class XpMultiLockAll : public XpMultiWaiterBase {
  public:
    XpMultiLockAll(bool unlockOnDestruction, std::vector<XpComboSyncObject*>& objects,
                   XpSemaphore& wakeUp, unsigned int timeoutSeconds);
    XpMultiLockAll(bool unlockOnDestruction, XpComboSyncObject* first, XpComboSyncObject* second,
                   XpSemaphore& wakeUp, unsigned int timeoutSeconds);
    ~XpMultiLockAll() override;

    // Indices in the caller's list of the objects locked, in the order they were locked; after
    // a failed wait the objects locked so far stay locked and listed.
    std::vector<int32_t> const& GetLockedIndice() const { return m_lockedIndices; }

  private:
    void waitAllImpl(std::vector<XpComboSyncObject*> const& objects, unsigned int timeoutSeconds);

    std::vector<int32_t> m_lockedIndices;
    std::vector<XpComboSyncObject*> m_lockedObjects;
};
