#pragma once

// Locks, events, semaphores and threads of the utility library. Time-outs are whole seconds;
// XP_WAIT_FOREVER waits without limit and 0 does not wait. Nothing here throws.

#include <pthread.h>

#include <cstdint>

#include "xp/XpError.h"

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
    pthread_mutex_t m_mutex;
};

// Holds a lock for a scope; unlocks on destruction only when the lock call succeeded.
class XpSingleLock {
  public:
    explicit XpSingleLock(XpSyncObject* object);
    XpSingleLock(const XpSingleLock&) = delete;
    XpSingleLock& operator=(const XpSingleLock&) = delete;
    virtual ~XpSingleLock();
    xperr GetError() const { return m_error; }

  private:
    XpSyncObject* m_object;
    xperr m_error;
};
