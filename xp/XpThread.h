#pragma once

// Locks, events, semaphores and threads of the utility library. Time-outs are whole seconds;
// XP_WAIT_FOREVER waits without limit and 0 does not wait. Nothing here throws.

#include <pthread.h>

#include <time.h>

#include <cstdint>
#include <vector>

#include "xp/XpError.h"

template <class T>
class XpStringT;
class XpMultiWaiterBase;

inline constexpr unsigned int XP_WAIT_FOREVER = 0xFFFFFFFF;

xperr xperrFromPthreadErr(int err);

// The calling thread's pthread_self as an integer; 0 never names a thread.
unsigned long XpGetCurrentNativeThreadID();

class XpSyncObject {
  public:
    virtual xperr Lock() = 0;
    virtual xperr Unlock() = 0;
    virtual xperr TryLock() = 0;
    virtual ~XpSyncObject();
};

// A recursive mutex: the owning thread may lock it again and must unlock as often.
class XpCriticalSection : public XpSyncObject {
  public:
    XpCriticalSection();
    XpCriticalSection(const XpCriticalSection&) = delete;
    XpCriticalSection& operator=(const XpCriticalSection&) = delete;
    xperr Lock() override;
    xperr Unlock() override;
    xperr TryLock() override;
    ~XpCriticalSection() override;

  private:
    friend class XpComboSyncObject;  // waits on the mutex with its condition variable
    pthread_mutex_t m_mutex;
};

// Base of the waitable objects. Its internal lock serialises the derived state; waits release
// it while they sleep. Time-outs are measured on the monotonic clock, so a change of the
// calendar clock neither shortens nor stretches them, and one Lock call never waits longer
// than its time-out in total.
//
// Lock order: signalCondition() runs with the internal lock held and wakes the listeners, whose
// WakeUp takes their wake-up semaphore's internal lock: object lock before semaphore lock.
class XpComboSyncObject : public XpSyncObject {
  public:
    XpComboSyncObject();
    XpComboSyncObject(const XpComboSyncObject&) = delete;
    XpComboSyncObject& operator=(const XpComboSyncObject&) = delete;
    xperr Lock() override;  // Lock(XP_WAIT_FOREVER)
    xperr Unlock() override = 0;
    xperr TryLock() override;  // Lock(0)
    ~XpComboSyncObject() override;
    virtual xperr Lock(unsigned int timeoutSeconds) = 0;

    void AddListener(XpMultiWaiterBase* waiter);
    void RemoveListener(XpMultiWaiterBase* waiter);

  protected:
    // An absolute point on the monotonic clock, or no limit.
    struct WaitDeadline {
        bool forever;
        timespec at;
    };
    static WaitDeadline deadlineAfter(unsigned int timeoutSeconds);

    // Both wait once, with the internal lock held by the caller.
    xperr waitCondition(unsigned int timeoutSeconds);
    xperr waitCondition(const WaitDeadline& deadline);
    xperr signalCondition();
    void unlockHook();

    XpCriticalSection m_lock;  // guards the derived state and m_listeners
    std::vector<XpMultiWaiterBase*> m_listeners;

  private:
    pthread_cond_t m_condition;
};

// Manual-reset event: stays signalled until SetOk(false).
class XpManualEvent : public XpComboSyncObject {
  public:
    explicit XpManualEvent(bool signalled);
    using XpComboSyncObject::Lock;
    void SetOk(bool signalled);
    xperr Lock(unsigned int timeoutSeconds) override;
    xperr Unlock() override;  // SetOk(true)

  private:
    bool m_state;
};

// Counting semaphore; a maximum of XP_WAIT_FOREVER (0xFFFFFFFF) means no maximum.
class XpSemaphore : public XpComboSyncObject {
  public:
    XpSemaphore(unsigned int initialCount, unsigned int maximum);
    using XpComboSyncObject::Lock;
    xperr Lock(unsigned int timeoutSeconds) override;
    xperr Unlock() override;

  private:
    uint64_t m_count;
    uint32_t m_maximum;
};

// Reader-writer lock with writer preference: recursive writes, anonymous reads. The writer
// cannot also take a read hold.
class XpRwLock : public XpComboSyncObject {
  public:
    XpRwLock();
    using XpComboSyncObject::Lock;
    xperr Lock(unsigned int timeoutSeconds) override;  // write lock
    xperr Unlock() override;
    virtual xperr RdLock(unsigned int timeoutSeconds);
    virtual xperr TryRdLock();

  private:
    bool busyForWriter(unsigned long self) const;
    bool busyForReader() const;

    int32_t m_readHolds;
    int32_t m_writeHolds;
    int32_t m_waitingWriters;
    unsigned long m_writer;
};

struct XpThreadRecord {
    unsigned long m_threadId = 0;  // 0 = none
    int32_t m_count = 0;

    void setThreadId(unsigned long id) { m_threadId = id; }
    void clearThreadId() { m_threadId = 0; }
    bool isSameThread(unsigned long id) const { return m_threadId != 0 && m_threadId == id; }
};

// Reader-writer lock with writer preference, per-thread recursive reads and writes, and an
// upgrade from read to write by the only reader.
class XpRwLockEx : public XpComboSyncObject {
  public:
    XpRwLockEx();
    using XpComboSyncObject::Lock;
    xperr Lock(unsigned int timeoutSeconds) override;  // write lock
    xperr Unlock() override;
    virtual xperr RdLock(unsigned int timeoutSeconds);
    virtual xperr TryRdLock();

  private:
    xperr acquire(bool write, unsigned int timeoutSeconds);
    bool busy(bool write, unsigned long self) const;
    XpThreadRecord* readerRecord(unsigned long self);

    int32_t m_waitingWriters;
    std::vector<XpThreadRecord> m_readers;  // in the order the threads first locked
    XpThreadRecord m_writer;
};

// Mutex that is recursive within the process and exclusive across processes through a
// System V semaphore keyed by the name (an existing file's path). Lock accepts only the
// time-outs 0 and XP_WAIT_FOREVER. The semaphore set outlives the process on purpose: other
// processes may be using it.
class XpMutex : public XpComboSyncObject {
  public:
    explicit XpMutex(const XpStringT<char>& name);
    using XpComboSyncObject::Lock;
    xperr Lock(unsigned int timeoutSeconds) override;
    xperr Unlock() override;

  private:
    xperr takeSemaphore(bool wait);

    XpThreadRecord m_owner;  // count = recursion depth within this process
    int32_t m_semaphoreSet;  // negative when none could be opened or created
};

// Holds a lock for a scope; unlocks on destruction only when the lock call succeeded.
class XpSingleLock {
  public:
    explicit XpSingleLock(XpSyncObject* object);
    XpSingleLock(XpComboSyncObject* object, unsigned int timeoutSeconds);
    XpSingleLock(const XpSingleLock&) = delete;
    XpSingleLock& operator=(const XpSingleLock&) = delete;
    virtual ~XpSingleLock();
    xperr GetError() const { return m_error; }

  private:
    XpSyncObject* m_object;
    xperr m_error;
};

// Holds a read lock for a scope, under the same rule as XpSingleLock.
class XpReadLock {
  public:
    explicit XpReadLock(XpRwLock* object);
    XpReadLock(XpRwLock* object, unsigned int timeoutSeconds);
    XpReadLock(const XpReadLock&) = delete;
    XpReadLock& operator=(const XpReadLock&) = delete;
    virtual ~XpReadLock();
    xperr GetError() const { return m_error; }

  private:
    XpRwLock* m_object;
    xperr m_error;
};

// ---- threads ----

// A thread started by XpThreadAllocAndBegin and freed by XpThreadJoinAndFree.
class XpThread {
  public:
    virtual ~XpThread();
    bool IsCurrent() const;
    bool operator==(const XpThread& other) const;
    int GetPriority() const;
    // Keep the scheduling policy; 0x8207 when the policy refuses the priority.
    xperr SetPriority(int priority);
    xperr RaisePriority();
    xperr LowerPriority();

  private:
    XpThread();
    friend XpThread* XpThreadAllocAndBegin(void* (*function)(void*), void* argument);
    friend unsigned long XpThreadJoinAndFree(XpThread* thread);

    pthread_t m_handle;
};

// Starts `function(argument)` on a new thread, after setting the locale from the environment.
// Null when the thread cannot be started.
XpThread* XpThreadAllocAndBegin(void* (*function)(void*), void* argument);
// Ends the calling thread; `result` is sign-extended to pointer width.
[[noreturn]] void XpThreadEnd(int result);
void XpThreadYield();
void XpThreadSleep(unsigned int milliseconds);
// Waits for the thread, frees it and gives its pointer-sized result; 0x8206 for null and 0x8205
// (nothing joined or freed) when called by the thread itself.
unsigned long XpThreadJoinAndFree(XpThread* thread);

// Kept for the interface; the floating-point rounding mode needs no reset on this platform.
class XpTempFpuRcReset {
  public:
    XpTempFpuRcReset();
    ~XpTempFpuRcReset();
};
