// POSIX side of the locks and threads: mutexes, the monotonic condition variable, the
// System V semaphore behind XpMutex, and pthreads.

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <new>

#include "xp/XpString.h"
#include "xp/XpThread.h"

// A timed wait that runs out (ETIMEDOUT) and a failed try-lock (EBUSY) both become
// XPERR_SYNC_BUSY, so callers see a time-out as busy.
xperr xperrFromPthreadErr(int err) {
    switch (err) {
        case 0:
            return XPERR_OK;
        case EPERM:
            return XPERR_SYNC_NOT_PERMITTED;
        case EBUSY:
        case ETIMEDOUT:
            return XPERR_SYNC_BUSY;
        case EINVAL:
            return XPERR_SYNC_INVALID_ARGUMENT;
        default:
            return XPERR_SYNC_FAILED;
    }
}

unsigned long XpGetCurrentNativeThreadID() {
    return static_cast<unsigned long>(pthread_self());
}

// ---- recursive mutex ----

XpCriticalSection::XpCriticalSection() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The recursive type is what lets XpCriticalSection's owner lock it again.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

XpCriticalSection::~XpCriticalSection() {
    pthread_mutex_destroy(&m_mutex);
}

xperr XpCriticalSection::Lock() {
    return xperrFromPthreadErr(pthread_mutex_lock(&m_mutex));
}

xperr XpCriticalSection::Unlock() {
    return xperrFromPthreadErr(pthread_mutex_unlock(&m_mutex));
}

xperr XpCriticalSection::TryLock() {
    return xperrFromPthreadErr(pthread_mutex_trylock(&m_mutex));
}

// ---- combo object: condition variable on the monotonic clock ----

XpComboSyncObject::XpComboSyncObject() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The condition variable measures on CLOCK_MONOTONIC because deadlineAfter reads that clock;
    // pthread_cond_timedwait compares the deadline on the condition's clock.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_condition, &attr);
    pthread_condattr_destroy(&attr);
}

XpComboSyncObject::~XpComboSyncObject() {
    pthread_cond_broadcast(&m_condition);
    pthread_cond_destroy(&m_condition);
}

XpComboSyncObject::WaitDeadline XpComboSyncObject::deadlineAfter(unsigned int timeoutSeconds) {
    WaitDeadline deadline{timeoutSeconds == XP_WAIT_FOREVER, {}};
    if (!deadline.forever) {
        clock_gettime(CLOCK_MONOTONIC, &deadline.at);
        // Only whole seconds are added and the nanoseconds stay as read, so 5 s after 100.3 s
        // gives 105.3 s; a time-out of 0 gives the current time, and the timed wait returns
        // ETIMEDOUT at once.
        deadline.at.tv_sec += static_cast<time_t>(timeoutSeconds);
    }
    return deadline;
}

xperr XpComboSyncObject::waitCondition(const WaitDeadline& deadline) {
    // The internal lock is held exactly once here, so the wait releases it completely.
    const int err = deadline.forever
                        ? pthread_cond_wait(&m_condition, &m_lock.m_mutex)
                        : pthread_cond_timedwait(&m_condition, &m_lock.m_mutex, &deadline.at);
    return xperrFromPthreadErr(err);
}

xperr XpComboSyncObject::signalCondition() {
    // Every waiter is woken, not one, because each waiter's loop decides for itself whether it may
    // go on; the listeners are woken after it, still under the caller's lock.
    const int err = pthread_cond_broadcast(&m_condition);
    unlockHook();
    return xperrFromPthreadErr(err);
}

// ---- named mutex ----

namespace {

constexpr int kSemaphorePermissions = 0666;
// ftok combines this id with the named file's identity, so processes naming the same existing file
// get the same key.
constexpr int kProjectId = '1';
constexpr useconds_t kOpenedSetSettleMicros = 200000;

// semctl takes its SETVAL argument as this union; only val is used here.
union SemaphoreValue {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

// Adds delta to semaphore 0 of the set and repeats the call when a signal interrupts it; gives 0
// or the errno of the failure. With IPC_NOWAIT, a decrement that would block fails with EAGAIN.
int semaphoreOp(int set, short delta, short flags) {
    sembuf op{0, delta, flags};
    int rc;
    do {
        rc = semop(set, &op, 1);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

}  // namespace

XpMutex::XpMutex(const XpStringT<char>& name) : m_semaphoreSet(-1) {
    const key_t key = ftok(name.GetString().GetBuffer(), kProjectId);
    m_semaphoreSet = semget(key, 1, kSemaphorePermissions);
    // Opening first and creating with IPC_EXCL only when that fails lets a single process create
    // the set and give it the value 1; if another process creates it between the two calls, the
    // exclusive create fails and the third semget opens that process's set.
    if (m_semaphoreSet < 0) {
        m_semaphoreSet = semget(key, 1, kSemaphorePermissions | IPC_CREAT | IPC_EXCL);
        if (m_semaphoreSet >= 0) {
            SemaphoreValue one{1};
            semctl(m_semaphoreSet, 0, SETVAL, one);
            // The creator skips the pause below, as it has already set the value.
            return;
        }
        m_semaphoreSet = semget(key, 1, kSemaphorePermissions);
    }
    if (m_semaphoreSet >= 0) {
        // Give a creator in another process time to set the initial value.
        usleep(kOpenedSetSettleMicros);
    }
}

xperr XpMutex::takeSemaphore(bool wait) {
    if (m_semaphoreSet < 0) {
        return XPERR_SYNC_SEMAPHORE_GONE;
    }
    // SEM_UNDO has the kernel reverse this decrement when the process exits, so a process that
    // dies holding the mutex does not shut out the others.
    const short flags = static_cast<short>(SEM_UNDO | (wait ? 0 : IPC_NOWAIT));
    switch (semaphoreOp(m_semaphoreSet, -1, flags)) {
        case 0:
            return XPERR_OK;
        case EAGAIN:
            return XPERR_SYNC_BUSY;
        case EIDRM:
        case EINVAL:  // the set was removed before this call
            return XPERR_SYNC_SEMAPHORE_GONE;
        default:
            return XPERR_SYNC_FAILED;
    }
}

xperr XpMutex::Lock(unsigned int timeoutSeconds) {
    // takeSemaphore either blocks without limit or does not wait at all, so only these two
    // time-outs are accepted.
    if (timeoutSeconds != 0 && timeoutSeconds != XP_WAIT_FOREVER) {
        return XPERR_SYNC_INVALID_ARGUMENT;
    }
    const unsigned long self = XpGetCurrentNativeThreadID();
    const WaitDeadline deadline = deadlineAfter(timeoutSeconds);
    // m_lock is taken by hand rather than by a holder, because it must be released before the
    // semaphore call.
    m_lock.Lock();
    while (m_owner.m_count > 0 && !m_owner.isSameThread(self)) {
        if (xperr err = waitCondition(deadline)) {
            m_lock.Unlock();
            return err;
        }
    }
    // Only the call that raises the depth from 0 to 1 takes the semaphore; the owner's nested
    // calls only count.
    const bool first = ++m_owner.m_count == 1;
    m_owner.setThreadId(self);
    m_lock.Unlock();
    if (!first) {
        return XPERR_OK;
    }
    // Other processes are excluded outside the internal lock, so threads of this process that
    // wait for the owner are not held up behind the semaphore.
    const xperr err = takeSemaphore(timeoutSeconds == XP_WAIT_FOREVER);
    // Only a first lock reaches here, so the depth is reset to 0 and waiting threads are woken to
    // try the semaphore themselves.
    if (err != XPERR_OK) {
        XpSingleLock hold(&m_lock);
        m_owner.m_count = 0;
        m_owner.clearThreadId();
        signalCondition();
    }
    return err;
}

xperr XpMutex::Unlock() {
    const unsigned long self = XpGetCurrentNativeThreadID();
    XpSingleLock hold(&m_lock);
    // The semaphore is given back only when the depth falls to 0, matching the single decrement of
    // the first Lock; a thread that does not own the mutex changes nothing and still gets
    // XPERR_OK.
    if (m_owner.m_count > 0 && m_owner.isSameThread(self)) {
        if (--m_owner.m_count == 0) {
            if (m_semaphoreSet >= 0) {
                semaphoreOp(m_semaphoreSet, 1, SEM_UNDO);
            }
            m_owner.clearThreadId();
            signalCondition();
        }
    }
    return XPERR_OK;
}

// ---- threads ----

namespace {

struct StartRecord {
    void* (*function)(void*);
    void* argument;
};

void* BeginThreadProxy(void* raw) {
    setlocale(LC_ALL, "");
    // Freed before the function runs, so that a thread ended by XpThreadEnd leaks nothing.
    const StartRecord record = *static_cast<StartRecord*>(raw);
    delete static_cast<StartRecord*>(raw);
    return record.function(record.argument);
}

// An error not listed here, such as ESRCH for a thread that no longer exists, becomes
// XPERR_SYNC_INVALID_ARGUMENT.
xperr priorityResult(int err) {
    switch (err) {
        case 0:
            return XPERR_OK;
        case ENOSYS:
            return XPERR_SYNC_NOT_IMPLEMENTED;
        case EINVAL:
        case EOPNOTSUPP:
            return XPERR_SYNC_PRIORITY_REFUSED;
        default:
            return XPERR_SYNC_INVALID_ARGUMENT;
    }
}

}  // namespace

XpThread::XpThread() : m_handle() {}

XpThread::~XpThread() = default;

bool XpThread::IsCurrent() const {
    return pthread_equal(m_handle, pthread_self()) != 0;
}

bool XpThread::operator==(const XpThread& other) const {
    return pthread_equal(m_handle, other.m_handle) != 0;
}

int XpThread::GetPriority() const {
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(m_handle, &policy, &param);
    return param.sched_priority;
}

xperr XpThread::SetPriority(int priority) {
    int policy = 0;
    sched_param param{};
    // The current policy is read and passed back unchanged, so only the priority moves; a priority
    // outside the policy's range gives EINVAL, reported as XPERR_SYNC_PRIORITY_REFUSED.
    int err = pthread_getschedparam(m_handle, &policy, &param);
    if (err == 0) {
        param.sched_priority = priority;
        err = pthread_setschedparam(m_handle, policy, &param);
    }
    return priorityResult(err);
}

// Steps one from the current value; at the policy's limit the change is refused and the priority
// stays.
xperr XpThread::RaisePriority() {
    return SetPriority(GetPriority() + 1);
}

xperr XpThread::LowerPriority() {
    return SetPriority(GetPriority() - 1);
}

XpThread* XpThreadAllocAndBegin(void* (*function)(void*), void* argument) {
    auto* thread = new (std::nothrow) XpThread();
    auto* record = new (std::nothrow) StartRecord{function, argument};
    // On any failure both objects are deleted, and deleting null does nothing; after a successful
    // create the new thread owns the record and frees it.
    if (thread == nullptr || record == nullptr ||
        pthread_create(&thread->m_handle, nullptr, BeginThreadProxy, record) != 0) {
        delete record;
        delete thread;
        return nullptr;
    }
    return thread;
}

void XpThreadEnd(int result) {
    // Going through intptr_t keeps the sign: -1 becomes an all-ones pointer, which
    // XpThreadJoinAndFree returns as ULONG_MAX.
    pthread_exit(reinterpret_cast<void*>(static_cast<intptr_t>(result)));
}

void XpThreadYield() {
    sched_yield();
}

void XpThreadSleep(unsigned int milliseconds) {
    // 2500 ms gives 2 s and 500000000 ns; after EINTR, nanosleep has written the time still left
    // into rest, so the loop sleeps only the remainder.
    timespec rest{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

unsigned long XpThreadJoinAndFree(XpThread* thread) {
    if (thread == nullptr) {
        return XPERR_SYNC_INVALID_ARGUMENT;
    }
    // A thread cannot join itself, so it gets an error code back and the XpThread stays allocated.
    if (thread->IsCurrent()) {
        return XPERR_SYNC_JOIN_SELF;
    }
    void* result = nullptr;
    pthread_join(thread->m_handle, &result);
    delete thread;
    // The thread's pointer result, from its function's return or XpThreadEnd, is handed back as an
    // integer.
    return reinterpret_cast<unsigned long>(result);
}

XpTempFpuRcReset::XpTempFpuRcReset() = default;

XpTempFpuRcReset::~XpTempFpuRcReset() = default;
