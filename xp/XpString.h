#pragma once

// Reference-counted string of narrow (char) or wide (wchar_t) characters.
//
// Copies share one heap buffer; the string's own operations make a private copy before they
// change it. Raw access (GetBuffer, the conversion operators, At, operator[]) reaches the shared
// characters directly: writes through it are seen by every sharing string and must keep the
// length. One XpStringT object must not be used by two threads at once; strings that share a
// buffer may be copied and destroyed on different threads (the count is locked).
//
// Operations report no errors. When a result would not fit (a length past the 32-bit limit) or
// memory runs out, a changing operation leaves the string as it was and a constructing one
// yields the empty string.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "xp/XpThread.h"

// The shared buffer. Capacities count characters including the terminator.
template <class T>
struct _XpStringBuffer {
    T* m_data;           // heap block, always NUL-terminated
    int32_t m_length;    // characters, without the terminator
    int32_t m_capacity;  // characters, with room for the terminator
    int32_t m_refCount;  // guarded by m_lock
    XpCriticalSection m_lock;
};

template <class T>
struct _XpStringFunctions {
    // Substituted for a null C-string argument.
    static const T NULL_STRING[1];

    // Wanted capacity for a text of `length` characters: the smallest multiple of 64 above it;
    // -1 when that does not fit in 32 bits (or the length is negative).
    static int32_t WantedCapacity(int64_t length);
    // Bytes of a block of `capacity` characters; false when the product overflows.
    static bool CapacityBytes(int32_t capacity, size_t* bytes);
    // Length of a C string; -1 when it exceeds the 32-bit limit.
    static int64_t TextLength(const T* text);
};

template <class T>
class XpStringT {
  public:
    XpStringT();
    XpStringT(const T* text);
    XpStringT(const XpStringT& other);
    ~XpStringT();

    XpStringT& Assign(const T* text);
    XpStringT& Assign(const XpStringT& other);
    XpStringT& operator=(const T* text);
    XpStringT& operator=(const XpStringT& other);

    T* GetBuffer();
    const T* GetBuffer() const;
    operator T*();
    operator const T*() const;
    // Out-of-range indices give a reference to a scratch character, not into the buffer.
    T& At(int32_t index);
    const T& At(int32_t index) const;
    T& operator[](int32_t index);
    const T& operator[](int32_t index) const;
    int32_t Length() const;
    bool IsEmpty() const;

    int32_t Compare(const T* text) const;
    int32_t CompareNoCase(const T* text) const;

    // Positions count from the start; -1 when not found. A start below 0 counts as 0.
    int32_t Find(T ch, int32_t start = 0) const;
    int32_t Find(const T* text, int32_t start = 0) const;
    int32_t ReverseFind(T ch) const;

    XpStringT Left(int32_t count) const;
    XpStringT Right(int32_t count) const;
    XpStringT Mid(int32_t start, int32_t count) const;

    XpStringT& Append(const T* text);
    XpStringT& operator+=(const T* text);
    // printf-style; on a formatting failure that more room cannot cure the string is unchanged.
    void Format(const T* format, ...);
    void AppendFormat(const T* format, ...);
    // Replaces every non-overlapping occurrence, left to right; an empty or null search text
    // replaces nothing.
    uint32_t Replace(const T* search, const T* replacement);

    // Conversions through the current locale; text that does not convert gives the empty string.
    XpStringT<char> GetString() const;
    XpStringT<char> GetAnsiString() const;
    XpStringT<wchar_t> GetUnicodeString() const;

  private:
    explicit XpStringT(_XpStringBuffer<T>* adopted);

    // The private steps; false when the text would not fit or memory ran out (string unchanged).
    bool copy(const T* text);
    bool concatenate(const T* text);
    void clone();
    void release();

    static void addReference(_XpStringBuffer<T>* buffer);
    static void dropReference(_XpStringBuffer<T>* buffer);
    void share(const XpStringT& other);
    void shareThreadEmptyString();
    bool isShared() const;
    bool setText(const T* first, int64_t firstLength, const T* second, int64_t secondLength);
    bool writeText(const T* first, int64_t firstLength, const T* second, int64_t secondLength,
                   int32_t wanted);
    void formatInto(const T* format, va_list args, bool append);
    static _XpStringBuffer<T>* newBuffer(const T* text, int64_t length);
    static XpStringT fromRange(const T* text, int32_t length);

    T* m_pchData;                   // == m_pBuffer->m_data
    _XpStringBuffer<T>* m_pBuffer;  // never null while the string is alive
};

template <class T>
bool operator==(const XpStringT<T>& a, const XpStringT<T>& b);
template <class T>
bool operator==(const XpStringT<T>& a, const T* b);
template <class T>
bool operator==(const T* a, const XpStringT<T>& b);
template <class T>
bool operator!=(const XpStringT<T>& a, const XpStringT<T>& b);
template <class T>
bool operator!=(const XpStringT<T>& a, const T* b);
template <class T>
bool operator!=(const T* a, const XpStringT<T>& b);
template <class T>
bool operator<(const XpStringT<T>& a, const XpStringT<T>& b);
template <class T>
bool operator<(const XpStringT<T>& a, const T* b);
template <class T>
bool operator<(const T* a, const XpStringT<T>& b);
template <class T>
bool operator<=(const XpStringT<T>& a, const XpStringT<T>& b);
template <class T>
bool operator<=(const XpStringT<T>& a, const T* b);
template <class T>
bool operator<=(const T* a, const XpStringT<T>& b);
template <class T>
bool operator>(const XpStringT<T>& a, const XpStringT<T>& b);
template <class T>
bool operator>(const XpStringT<T>& a, const T* b);
template <class T>
bool operator>(const T* a, const XpStringT<T>& b);
template <class T>
bool operator>=(const XpStringT<T>& a, const XpStringT<T>& b);
template <class T>
bool operator>=(const XpStringT<T>& a, const T* b);
template <class T>
bool operator>=(const T* a, const XpStringT<T>& b);

template <class T>
XpStringT<T> operator+(const XpStringT<T>& a, const XpStringT<T>& b);
template <class T>
XpStringT<T> operator+(const XpStringT<T>& a, const T* b);
template <class T>
XpStringT<T> operator+(const T* a, const XpStringT<T>& b);

extern template struct _XpStringFunctions<char>;
extern template struct _XpStringFunctions<wchar_t>;
extern template class XpStringT<char>;
extern template class XpStringT<wchar_t>;
