#pragma once

// Waiting on several XpComboSyncObjects at once: a waiter registers with each object as a
// listener, and each object's signalCondition wakes it by releasing a wake-up semaphore that
// the caller lends.

#include "xp/XpThread.h"

class XpMultiWaiterBase {
  public:
    explicit XpMultiWaiterBase(XpSemaphore& wakeUp);
    XpMultiWaiterBase(const XpMultiWaiterBase&) = delete;
    XpMultiWaiterBase& operator=(const XpMultiWaiterBase&) = delete;
    virtual ~XpMultiWaiterBase();
    // Called by the objects with their internal lock held; takes the semaphore's lock.
    void WakeUp();
    xperr GetError() const { return m_error; }

  protected:
    XpSemaphore& m_wakeUp;
    xperr m_error;
    bool m_unlockOnDestruction;
};
