// Platform-independent parts of the locks: scoped holders, the listener list, and the state
// machines of the event, the semaphore and the reader-writer locks.

#include "xp/XpThread.h"

#include <algorithm>
#include <new>

#include "xp/XpMultiWaiter.h"

XpSyncObject::~XpSyncObject() = default;

// ---- scoped holders ----

XpSingleLock::XpSingleLock(XpSyncObject* object) : m_object(object), m_error(XPERR_OK) {
    // A null object gives a holder that does nothing: m_error stays XPERR_OK, and the destructor
    // skips Unlock because m_object is null.
    if (m_object != nullptr) {
        m_error = m_object->Lock();
    }
}

// A time-out or other failure from the timed Lock is kept in m_error, so the destructor never
// releases a lock this holder did not take.
XpSingleLock::XpSingleLock(XpComboSyncObject* object, unsigned int timeoutSeconds)
    : m_object(object), m_error(XPERR_OK) {
    if (object != nullptr) {
        m_error = object->Lock(timeoutSeconds);
    }
}

XpSingleLock::~XpSingleLock() {
    if (m_object != nullptr && m_error == XPERR_OK) {
        m_object->Unlock();
    }
}

XpReadLock::XpReadLock(XpRwLock* object) : XpReadLock(object, XP_WAIT_FOREVER) {}

XpReadLock::XpReadLock(XpRwLock* object, unsigned int timeoutSeconds)
    : m_object(object), m_error(XPERR_OK) {
    if (m_object != nullptr) {
        m_error = m_object->RdLock(timeoutSeconds);
    }
}

XpReadLock::~XpReadLock() {
    if (m_object != nullptr && m_error == XPERR_OK) {
        m_object->Unlock();
    }
}

// ---- combo object: listeners ----

xperr XpComboSyncObject::Lock() {
    return Lock(XP_WAIT_FOREVER);
}

xperr XpComboSyncObject::TryLock() {
    return Lock(0);
}

xperr XpComboSyncObject::waitCondition(unsigned int timeoutSeconds) {
    return waitCondition(deadlineAfter(timeoutSeconds));
}

// signalCondition calls this with m_lock held, so m_listeners cannot change while it is walked;
// listed waiters are woken in the order they were added.
void XpComboSyncObject::unlockHook() {
    for (XpMultiWaiterBase* waiter : m_listeners) {
        waiter->WakeUp();
    }
}

void XpComboSyncObject::AddListener(XpMultiWaiterBase* waiter) {
    XpSingleLock hold(&m_lock);
    // Each waiter is listed at most once, so calling AddListener twice neither doubles its WakeUp
    // calls nor needs a second RemoveListener.
    if (std::find(m_listeners.begin(), m_listeners.end(), waiter) == m_listeners.end()) {
        try {
            m_listeners.push_back(waiter);
        } catch (const std::bad_alloc&) {
            // Not listed: the waiter then learns of changes only through its own time-out.
        }
    }
}

void XpComboSyncObject::RemoveListener(XpMultiWaiterBase* waiter) {
    XpSingleLock hold(&m_lock);
    // Removing a waiter that is not listed changes nothing.
    auto it = std::find(m_listeners.begin(), m_listeners.end(), waiter);
    if (it != m_listeners.end()) {
        m_listeners.erase(it);
    }
}

// ---- manual-reset event ----

XpManualEvent::XpManualEvent(bool signalled) : m_state(signalled) {}

// Clearing the event only stores false; waiters are woken only when it becomes signalled.
void XpManualEvent::SetOk(bool signalled) {
    XpSingleLock hold(&m_lock);
    m_state = signalled;
    if (signalled) {
        signalCondition();
    }
}

xperr XpManualEvent::Lock(unsigned int timeoutSeconds) {
    // The deadline is taken before the internal lock, so time spent waiting for m_lock also counts
    // against the time-out.
    const WaitDeadline deadline = deadlineAfter(timeoutSeconds);
    XpSingleLock hold(&m_lock);
    // The state is tested again after every wake-up, because the broadcast wakes all waiters and a
    // SetOk(false) may have come first; a successful Lock leaves the event signalled.
    while (!m_state) {
        if (xperr err = waitCondition(deadline)) {
            return err;
        }
    }
    return XPERR_OK;
}

xperr XpManualEvent::Unlock() {
    SetOk(true);
    return XPERR_OK;
}

// ---- counting semaphore ----

XpSemaphore::XpSemaphore(unsigned int initialCount, unsigned int maximum)
    : m_count(initialCount), m_maximum(maximum) {}

xperr XpSemaphore::Lock(unsigned int timeoutSeconds) {
    const WaitDeadline deadline = deadlineAfter(timeoutSeconds);
    XpSingleLock hold(&m_lock);
    while (m_count == 0) {
        if (xperr err = waitCondition(deadline)) {
            return err;
        }
    }
    // Each successful Lock takes one unit; at 0, callers wait until an Unlock adds one.
    --m_count;
    return XPERR_OK;
}

xperr XpSemaphore::Unlock() {
    XpSingleLock hold(&m_lock);
    // At the maximum an extra Unlock is dropped: with maximum 2 and count 2 the count stays 2.
    // With XP_WAIT_FOREVER there is no cap, and the 64-bit count can pass 0xFFFFFFFF.
    if (m_count < m_maximum || m_maximum == XP_WAIT_FOREVER) {
        ++m_count;
    }
    // Waiters are woken only when there is a unit for them to take.
    if (m_count > 0) {
        signalCondition();
    }
    return XPERR_OK;
}

// ---- reader-writer lock ----

XpRwLock::XpRwLock() : m_readHolds(0), m_writeHolds(0), m_waitingWriters(0), m_writer(0) {}

// Any read hold, the caller's own included, keeps a writer waiting; only another thread's write
// hold blocks it, so the owning writer may lock again.
bool XpRwLock::busyForWriter(unsigned long self) const {
    if (m_readHolds > 0) {
        return true;
    }
    if (m_writeHolds == 0) {
        return false;
    }
    return m_writer != self;
}

// Readers give way to waiting writers as well as to a holder, so a steady stream of readers cannot
// keep a writer out.
bool XpRwLock::busyForReader() const {
    return m_writeHolds > 0 || m_waitingWriters > 0;
}

xperr XpRwLock::RdLock(unsigned int timeoutSeconds) {
    const WaitDeadline deadline = deadlineAfter(timeoutSeconds);
    XpSingleLock hold(&m_lock);
    while (busyForReader()) {
        if (xperr err = waitCondition(deadline)) {
            return err;
        }
    }
    ++m_readHolds;
    return XPERR_OK;
}

xperr XpRwLock::TryRdLock() {
    return RdLock(0);
}

// The writer honours its time-out (0 returns at once), so TryLock never blocks.
xperr XpRwLock::Lock(unsigned int timeoutSeconds) {
    const unsigned long self = XpGetCurrentNativeThreadID();
    const WaitDeadline deadline = deadlineAfter(timeoutSeconds);
    XpSingleLock hold(&m_lock);
    // Being counted as waiting before the loop holds back new readers while this writer waits for
    // the current ones to leave.
    ++m_waitingWriters;
    while (busyForWriter(self)) {
        if (xperr err = waitCondition(deadline)) {
            --m_waitingWriters;
            signalCondition();  // readers held back only by this writer may go on
            return err;
        }
    }
    --m_waitingWriters;
    ++m_writeHolds;
    // Storing the owner lets Unlock tell a write release from a read release and lets the owner's
    // nested Lock calls pass busyForWriter.
    m_writer = self;
    return XPERR_OK;
}

xperr XpRwLock::Unlock() {
    const unsigned long self = XpGetCurrentNativeThreadID();
    XpSingleLock hold(&m_lock);
    // Holds are told apart by thread: the recorded writer gives back a write hold and any other
    // thread one anonymous read hold; a thread holding nothing changes nothing.
    if (m_writeHolds > 0 && m_writer == self) {
        if (--m_writeHolds == 0) {
            m_writer = 0;
        }
    } else if (m_readHolds > 0) {
        --m_readHolds;
    }
    if (m_readHolds == 0 || m_writeHolds == 0) {
        signalCondition();
    }
    return XPERR_OK;
}

// ---- reader-writer lock with per-thread records ----

XpRwLockEx::XpRwLockEx() : m_waitingWriters(0) {}

// Linear search; the pointer goes into m_readers and stays valid only until the vector next
// changes.
XpThreadRecord* XpRwLockEx::readerRecord(unsigned long self) {
    for (XpThreadRecord& record : m_readers) {
        if (record.isSameThread(self)) {
            return &record;
        }
    }
    return nullptr;
}

bool XpRwLockEx::busy(bool write, unsigned long self) const {
    // Another thread's write hold blocks both reads and writes.
    if (m_writer.m_count > 0 && !m_writer.isSameThread(self)) {
        return true;
    }
    if (write) {
        // A write may go ahead when nobody reads or only the caller does: readers {A} with A
        // asking to write is not busy, so A upgrades; readers {A, B} keeps A waiting until B
        // leaves.
        return m_readers.size() >= 2 ||
               (m_readers.size() == 1 && !m_readers.front().isSameThread(self));
    }
    if (m_writer.m_count > 0) {
        return false;  // the writer's own read request becomes a further write hold
    }
    // A thread that already reads is not held back by waiting writers: they wait for it.
    const bool alreadyReading =
        std::any_of(m_readers.begin(), m_readers.end(),
                    [self](const XpThreadRecord& r) { return r.isSameThread(self); });
    return m_waitingWriters > 0 && !alreadyReading;
}

xperr XpRwLockEx::acquire(bool write, unsigned int timeoutSeconds) {
    const unsigned long self = XpGetCurrentNativeThreadID();
    const WaitDeadline deadline = deadlineAfter(timeoutSeconds);
    XpSingleLock hold(&m_lock);
    if (write) {
        ++m_waitingWriters;
    }
    xperr err = XPERR_OK;
    // The loop stops at the first failed wait; busy is tested again after each broadcast, since
    // any Unlock can change the readers or the writer.
    while (err == XPERR_OK && busy(write, self)) {
        err = waitCondition(deadline);
    }
    if (write) {
        --m_waitingWriters;
    }
    if (err != XPERR_OK) {
        if (write) {
            signalCondition();  // readers held back only by this writer may go on
        }
        return err;
    }
    // After an upgrade the thread's read record stays in m_readers beside the write hold; because
    // Unlock tests the writer first, the first releases undo the write holds and the later ones
    // the read holds.
    if (write || m_writer.isSameThread(self)) {
        ++m_writer.m_count;
        m_writer.setThreadId(self);
    } else if (XpThreadRecord* reader = readerRecord(self)) {
        ++reader->m_count;
    } else {
        XpThreadRecord first;
        first.setThreadId(self);
        first.m_count = 1;
        try {
            m_readers.push_back(first);
        } catch (const std::bad_alloc&) {
            // A failed insert returns with no hold taken and nobody woken.
            return XPERR_SYNC_FAILED;
        }
    }
    return XPERR_OK;
}

xperr XpRwLockEx::Lock(unsigned int timeoutSeconds) {
    return acquire(true, timeoutSeconds);
}

xperr XpRwLockEx::RdLock(unsigned int timeoutSeconds) {
    return acquire(false, timeoutSeconds);
}

xperr XpRwLockEx::TryRdLock() {
    return RdLock(0);
}

xperr XpRwLockEx::Unlock() {
    const unsigned long self = XpGetCurrentNativeThreadID();
    XpSingleLock hold(&m_lock);
    if (m_writer.m_count > 0 && m_writer.isSameThread(self)) {
        if (--m_writer.m_count == 0) {
            m_writer.clearThreadId();
        }
    } else if (XpThreadRecord* record = readerRecord(self)) {
        if (--record->m_count == 0) {
            // The vector index comes from the record's address; erase keeps the other records in
            // first-lock order.
            m_readers.erase(m_readers.begin() + (record - m_readers.data()));
        }
    }
    if (m_readers.empty() || m_writer.m_count == 0) {
        signalCondition();
    }
    return XPERR_OK;
}
