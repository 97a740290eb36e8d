// POSIX side of the locks and threads.

#include <errno.h>
#include <pthread.h>

#include "xp/XpThread.h"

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

XpCriticalSection::XpCriticalSection() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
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
