/*
 * Holds the lent wake-up semaphore; WakeUp unlocks it once to release the waiter.
 */
#include "xp/XpMultiWaiter.h"

XpMultiWaiterBase::XpMultiWaiterBase(XpSemaphore& wakeUp)
    : m_wakeUp(wakeUp), m_error(XPERR_OK), m_unlockOnDestruction(false) {}

XpMultiWaiterBase::~XpMultiWaiterBase() = default;

void XpMultiWaiterBase::WakeUp() {
    m_wakeUp.Unlock();
}
