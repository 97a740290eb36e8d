// Platform-independent parts of the locks: scoped holders.

#include "xp/XpThread.h"

XpSyncObject::~XpSyncObject() = default;

XpSingleLock::XpSingleLock(XpSyncObject* object) : m_object(object), m_error(XPERR_OK) {
    if (m_object != nullptr) {
        m_error = m_object->Lock();
    }
}

XpSingleLock::~XpSingleLock() {
    if (m_object != nullptr && m_error == XPERR_OK) {
        m_object->Unlock();
    }
}
