#pragma once

// Shared-ownership pointer whose counts are kept under a lock. A pointer to a base type may hold
// the counter block of a derived type, so the object is always deleted as what it was made as.

#include <type_traits>

#include "xp/XpThread.h"

namespace XpSharedPtrDetail {

class _XpSharedCounterBase {
  public:
    virtual ~_XpSharedCounterBase() = default;
    virtual void release() = 0;
    virtual void weakRelease() = 0;
    virtual void* _get() const = 0;

    // Strong count + 1 under the block's lock.
    void addRef() {
        XpSingleLock lock(&m_lock);
        ++m_strong;
    }

  protected:
    int32_t m_strong = 1;
    int32_t m_weak = 1;  // one weak reference on behalf of all strong ones
    XpCriticalSection m_lock;
};

template <typename T>
class _XpSharedCounter : public _XpSharedCounterBase {
  public:
    explicit _XpSharedCounter(T* object) : m_object(object) {}

    void release() override {
        bool last = false;
        {
            XpSingleLock lock(&m_lock);
            last = (--m_strong == 0);
        }
        if (last) {
            delete m_object;
            m_object = nullptr;
            weakRelease();
        }
    }

    void weakRelease() override {
        bool last = false;
        {
            XpSingleLock lock(&m_lock);
            last = (--m_weak == 0);
        }
        if (last) {
            delete this;
        }
    }

    void* _get() const override { return m_object; }

  private:
    T* m_object;
};

}  // namespace XpSharedPtrDetail

template <typename T>
class XpSharedPtr {
  public:
    XpSharedPtr() : m_counter(new XpSharedPtrDetail::_XpSharedCounter<T>(nullptr)) {}

    template <typename U>
    explicit XpSharedPtr(U* object)
        : m_counter(new XpSharedPtrDetail::_XpSharedCounter<U>(object)) {}

    XpSharedPtr(XpSharedPtr const& other) : m_counter(other.m_counter) { addRef(); }

    // A pointer to a derived type converts to a pointer to its base, sharing the block. The
    // class tree it serves uses single inheritance only, so base and object share one address.
    template <typename U>
    XpSharedPtr(XpSharedPtr<U> const& other) : m_counter(other.counter()) {
        static_assert(std::is_convertible_v<U*, T*>);
        addRef();
    }

    XpSharedPtr& operator=(XpSharedPtr const& other) {
        if (other.m_counter != nullptr) {
            other.m_counter->addRef();
        }
        XpSharedPtrDetail::_XpSharedCounterBase* old = m_counter;
        m_counter = other.m_counter;
        if (old != nullptr) {
            old->release();
        }
        return *this;
    }

    ~XpSharedPtr() {
        if (m_counter != nullptr) {
            m_counter->release();
        }
    }

    T* get() const { return m_counter != nullptr ? static_cast<T*>(m_counter->_get()) : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

    XpSharedPtrDetail::_XpSharedCounterBase* counter() const { return m_counter; }

  private:
    void addRef() {
        if (m_counter != nullptr) {
            m_counter->addRef();
        }
    }

    XpSharedPtrDetail::_XpSharedCounterBase* m_counter;
};
