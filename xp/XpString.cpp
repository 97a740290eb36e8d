/*
 * Implements a reference-counted, copy-on-write string for char and wchar_t. Each string points at
 * a shared buffer that holds the data, length, capacity, reference count and a lock. Copies and
 * assignments from another string share that buffer. Every change to the text goes through
 * setText, which clones a shared buffer before writeText writes into it. Default-constructed
 * strings share one empty buffer per native thread, kept in a locked map. Allocation uses malloc
 * and nothrow new, so a failure shows as a false or 0 result, an unchanged text or an empty
 * string.
 */
#include "xp/XpString.h"

#include <errno.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <new>
#include <type_traits>
#include <utility>

namespace {

// The C library's text functions for each character type.
size_t textLength(const char* s) {
    return strlen(s);
}
size_t textLength(const wchar_t* s) {
    return wcslen(s);
}
int textCompare(const char* a, const char* b) {
    return strcmp(a, b);
}
int textCompare(const wchar_t* a, const wchar_t* b) {
    return wcscmp(a, b);
}
int textCompareNoCase(const char* a, const char* b) {
    return strcasecmp(a, b);
}
int textCompareNoCase(const wchar_t* a, const wchar_t* b) {
    return wcscasecmp(a, b);
}
const char* textFindChar(const char* s, char c) {
    return strchr(s, c);
}
const wchar_t* textFindChar(const wchar_t* s, wchar_t c) {
    return wcschr(s, c);
}
const char* textFindText(const char* s, const char* t) {
    return strstr(s, t);
}
const wchar_t* textFindText(const wchar_t* s, const wchar_t* t) {
    return wcsstr(s, t);
}
const char* textFindLastChar(const char* s, char c) {
    return strrchr(s, c);
}
const wchar_t* textFindLastChar(const wchar_t* s, wchar_t c) {
    return wcsrchr(s, c);
}
int textFormat(char* out, size_t size, const char* format, va_list args) {
    return vsnprintf(out, size, format, args);
}
int textFormat(wchar_t* out, size_t size, const wchar_t* format, va_list args) {
    return vswprintf(out, size, format, args);
}

// Size in characters of the stack buffer that formatInto tries first; heap attempts grow in steps
// of kFormatStep.
constexpr int32_t kLocalFormatSize = 256;
constexpr int64_t kFormatStep = 512;

template <class T>
const T* orEmpty(const T* text) {
    // A null text is read as the empty string.
    return text != nullptr ? text : _XpStringFunctions<T>::NULL_STRING;
}

// Last resort when not even an empty buffer can be allocated: a process-lifetime empty buffer
// whose own reference keeps the count from ever reaching 0.
template <class T>
_XpStringBuffer<T>* emergencyEmptyBuffer() {
    // Callers take their own reference on top of the buffer's permanent count of 1, so
    // dropReference can never bring it to 0 and free this static storage.
    static T text[1] = {0};
    static _XpStringBuffer<T> buffer{text, 0, 1, 1, {}};
    return &buffer;
}

// A heap text block freed on scope exit.
template <class T>
struct HeapText {
    T* text = nullptr;
    // The byte count is checked for overflow; on overflow or a failed malloc, text stays null, and
    // callers test for that.
    explicit HeapText(size_t characters) {
        size_t bytes = 0;
        if (!__builtin_mul_overflow(characters, sizeof(T), &bytes)) {
            text = static_cast<T*>(malloc(bytes));
        }
    }
    ~HeapText() { free(text); }
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
};

}  // namespace

template <class T>
const T _XpStringFunctions<T>::NULL_STRING[1] = {0};

template <class T>
int32_t _XpStringFunctions<T>::WantedCapacity(int64_t length) {
    // Lengths outside 0 to INT32_MAX are refused with -1.
    if (length < 0 || length > INT32_MAX) {
        return -1;
    }
    // Rounds up to the next multiple of 64 strictly above the length, which leaves room for the
    // terminator: length 0 gives 64, 63 gives 64, and 64 gives 128.
    const int64_t wanted = length / 64 * 64 + 64;
    return wanted > INT32_MAX ? -1 : static_cast<int32_t>(wanted);
}

template <class T>
bool _XpStringFunctions<T>::CapacityBytes(int32_t capacity, size_t* bytes) {
    // The capacity must be positive, and its size in bytes must fit in size_t.
    return capacity > 0 && !__builtin_mul_overflow(static_cast<size_t>(capacity), sizeof(T), bytes);
}

template <class T>
int64_t _XpStringFunctions<T>::TextLength(const T* text) {
    const size_t length = textLength(text);
    // A text longer than INT32_MAX characters gives -1, so that every stored length fits the
    // buffer's 32-bit field.
    return length > static_cast<size_t>(INT32_MAX) ? -1 : static_cast<int64_t>(length);
}

// ---- construction and sharing ----

template <class T>
_XpStringBuffer<T>* XpStringT<T>::newBuffer(const T* text, int64_t length) {
    // Returns a buffer with a count of 1 that owns a malloc'd copy of length characters plus a
    // terminator, or null on any failure; the data block is freed when the control block cannot be
    // made.
    const int32_t capacity = _XpStringFunctions<T>::WantedCapacity(length);
    size_t bytes = 0;
    if (capacity < 0 || !_XpStringFunctions<T>::CapacityBytes(capacity, &bytes)) {
        return nullptr;
    }
    T* data = static_cast<T*>(malloc(bytes));
    if (data == nullptr) {
        return nullptr;
    }
    auto* buffer =
        new (std::nothrow) _XpStringBuffer<T>{data, static_cast<int32_t>(length), capacity, 1, {}};
    if (buffer == nullptr) {
        free(data);
        return nullptr;
    }
    memcpy(data, text, static_cast<size_t>(length) * sizeof(T));
    data[length] = 0;
    return buffer;
}

// The adopted buffer's reference is taken over rather than added: the caller's count of 1 becomes
// this string's.
template <class T>
XpStringT<T>::XpStringT(_XpStringBuffer<T>* adopted)
    : m_pchData(adopted->m_data), m_pBuffer(adopted) {}

template <class T>
XpStringT<T>::XpStringT() : m_pchData(nullptr), m_pBuffer(nullptr) {
    // Length, IsEmpty and the other readers dereference m_pBuffer, so a default string gets the
    // thread's empty buffer rather than null.
    shareThreadEmptyString();
}

template <class T>
void XpStringT<T>::shareThreadEmptyString() {
    // Both statics exist once for each character type. The map keeps one entry for each thread
    // that ever made a default string, until the process ends, and a reused thread ID finds the
    // entry left by the thread before it.
    static XpCriticalSection lockObject;
    static std::map<unsigned long, XpStringT<T>> nullStringMap;

    const unsigned long id = XpGetCurrentNativeThreadID();
    XpSingleLock hold(&lockObject);
    auto it = nullStringMap.find(id);
    if (it != nullStringMap.end()) {
        share(it->second);
        return;
    }
    _XpStringBuffer<T>* buffer = newBuffer(_XpStringFunctions<T>::NULL_STRING, 0);
    if (buffer == nullptr) {
        // The added reference belongs to the string built on the next line, apart from the
        // buffer's permanent one.
        buffer = emergencyEmptyBuffer<T>();
        addReference(buffer);
    }
    // empty adopts the first reference; the map copy and this string each add one, and empty drops
    // its own on return.
    XpStringT empty(buffer);
    try {
        nullStringMap.emplace(id, empty);
    } catch (const std::bad_alloc&) {
        // Not remembered for the thread: this string still gets a valid empty buffer.
    }
    share(empty);
}

template <class T>
XpStringT<T>::XpStringT(const T* text) : m_pchData(nullptr), m_pBuffer(nullptr) {
    // copy fails only on an overlong text or a failed allocation; the string then shares the empty
    // buffer instead of staying null.
    if (!copy(text)) {
        shareThreadEmptyString();
    }
}

template <class T>
XpStringT<T>::XpStringT(const XpStringT& other) : m_pchData(nullptr), m_pBuffer(nullptr) {
    share(other);
}

template <class T>
XpStringT<T>::~XpStringT() {
    release();
}

template <class T>
void XpStringT<T>::addReference(_XpStringBuffer<T>* buffer) {
    buffer->m_lock.Lock();
    ++buffer->m_refCount;
    buffer->m_lock.Unlock();
}

template <class T>
void XpStringT<T>::dropReference(_XpStringBuffer<T>* buffer) {
    buffer->m_lock.Lock();
    const int32_t remaining = --buffer->m_refCount;
    buffer->m_lock.Unlock();
    // Only the holder that brings the count to 0 frees the data and the block; the lock is
    // released first because it lives inside the block.
    if (remaining == 0) {
        free(buffer->m_data);
        delete buffer;
    }
}

template <class T>
void XpStringT<T>::share(const XpStringT& other) {
    // Sharing the same buffer again changes nothing, so self-assignment is a no-op.
    if (other.m_pBuffer == m_pBuffer) {
        return;
    }
    // Take the new reference before dropping the old one, so that `other` stays valid even if
    // it lives only through this string's buffer.
    _XpStringBuffer<T>* buffer = other.m_pBuffer;
    addReference(buffer);
    release();
    m_pBuffer = buffer;
    m_pchData = buffer->m_data;
}

template <class T>
void XpStringT<T>::release() {
    if (m_pBuffer != nullptr) {
        dropReference(m_pBuffer);
    }
    // With both pointers null, the string must be given a buffer before any reader runs.
    m_pBuffer = nullptr;
    m_pchData = nullptr;
}

template <class T>
bool XpStringT<T>::isShared() const {
    m_pBuffer->m_lock.Lock();
    const bool shared = m_pBuffer->m_refCount > 1;
    m_pBuffer->m_lock.Unlock();
    return shared;
}

template <class T>
void XpStringT<T>::clone() {
    // A buffer with no other holder is written in place; a shared one is copied first.
    if (!isShared()) {
        return;
    }
    _XpStringBuffer<T>* buffer = newBuffer(m_pchData, m_pBuffer->m_length);
    // When the copy cannot be allocated, the string stays shared, and setText sees that by calling
    // isShared again.
    if (buffer == nullptr) {
        return;
    }
    release();
    m_pBuffer = buffer;
    m_pchData = buffer->m_data;
}

// Makes the text first[0, firstLength) followed by second[0, secondLength) in a private buffer.
// Either piece may point into this string's own characters.
template <class T>
bool XpStringT<T>::setText(const T* first, int64_t firstLength, const T* second,
                           int64_t secondLength) {
    // The new length is the sum of both pieces; a sum above INT32_MAX is refused here before
    // anything changes.
    const int32_t wanted = _XpStringFunctions<T>::WantedCapacity(firstLength + secondLength);
    if (wanted < 0) {
        return false;
    }
    // While cloning, keep the shared buffer alive: the pieces may point into it.
    _XpStringBuffer<T>* held = nullptr;
    // Without this extra reference, another holder could drop the last one between clone and
    // writeText and free the characters the pieces point into.
    if (isShared()) {
        held = m_pBuffer;
        addReference(held);
        clone();
    }
    // When the clone failed, the buffer is still shared, so nothing is written and false is
    // returned; other holders never see a change.
    const bool written = !isShared() && writeText(first, firstLength, second, secondLength, wanted);
    if (held != nullptr) {
        dropReference(held);
    }
    return written;
}

template <class T>
bool XpStringT<T>::writeText(const T* first, int64_t firstLength, const T* second,
                             int64_t secondLength, int32_t wanted) {
    _XpStringBuffer<T>* buffer = m_pBuffer;
    const int32_t capacity = buffer->m_capacity;
    // The buffer grows when the text needs more room, and shrinks when it needs less than half of
    // a capacity above 128. For example, capacity 256 and a new length of 10 give wanted 64, so a
    // 64-character block replaces it; capacity 128 never shrinks.
    const bool grow = capacity < wanted;
    const bool shrink = wanted < capacity / 2 && capacity > 128;
    if (grow || shrink) {
        // The new block is filled while the old one still exists, so pieces that point into the
        // old text are read before it goes.
        HeapText<T> block(static_cast<size_t>(wanted));
        if (block.text == nullptr) {
            return false;
        }
        memcpy(block.text, first, static_cast<size_t>(firstLength) * sizeof(T));
        memcpy(block.text + firstLength, second, static_cast<size_t>(secondLength) * sizeof(T));
        // The new block moves into the buffer, and HeapText frees the old one when the scope ends.
        std::swap(block.text, buffer->m_data);  // the old block goes with `block`
        buffer->m_capacity = wanted;
    } else {
        // memmove is used because either piece may lie in this same buffer: appending a string's
        // own text moves the first piece onto itself and the second just after it.
        memmove(buffer->m_data, first, static_cast<size_t>(firstLength) * sizeof(T));
        memmove(buffer->m_data + firstLength, second,
                static_cast<size_t>(secondLength) * sizeof(T));
    }
    buffer->m_length = static_cast<int32_t>(firstLength + secondLength);
    buffer->m_data[buffer->m_length] = 0;
    // The data block may have changed, so the cached pointer is refreshed.
    m_pchData = buffer->m_data;
    return true;
}

template <class T>
bool XpStringT<T>::copy(const T* text) {
    text = orEmpty(text);
    const int64_t length = _XpStringFunctions<T>::TextLength(text);
    if (length < 0) {
        return false;
    }
    // A null buffer only happens during construction; a fresh buffer is made, because setText
    // needs one to exist.
    if (m_pBuffer == nullptr) {
        m_pBuffer = newBuffer(text, length);
        m_pchData = m_pBuffer != nullptr ? m_pBuffer->m_data : nullptr;
        return m_pBuffer != nullptr;
    }
    return setText(text, length, _XpStringFunctions<T>::NULL_STRING, 0);
}

template <class T>
bool XpStringT<T>::concatenate(const T* text) {
    text = orEmpty(text);
    const int64_t length = _XpStringFunctions<T>::TextLength(text);
    if (length < 0) {
        return false;
    }
    // The current text is passed as the first piece, so setText rebuilds it either in place or in
    // the clone.
    return setText(m_pchData, m_pBuffer->m_length, text, length);
}

template <class T>
XpStringT<T>& XpStringT<T>::Assign(const T* text) {
    // The result is dropped: on failure the text stays as it was.
    copy(text);
    return *this;
}

template <class T>
XpStringT<T>& XpStringT<T>::Assign(const XpStringT& other) {
    share(other);
    return *this;
}

template <class T>
XpStringT<T>& XpStringT<T>::operator=(const T* text) {
    return Assign(text);
}

template <class T>
XpStringT<T>& XpStringT<T>::operator=(const XpStringT& other) {
    return Assign(other);
}

// ---- access ----

template <class T>
T* XpStringT<T>::GetBuffer() {
    return m_pchData;
}

template <class T>
const T* XpStringT<T>::GetBuffer() const {
    return m_pchData;
}

template <class T>
XpStringT<T>::operator T*() {
    return m_pchData;
}

template <class T>
XpStringT<T>::operator const T*() const {
    return m_pchData;
}

template <class T>
T& XpStringT<T>::At(int32_t index) {
    // An index equal to the length is allowed and gives the terminator. Any index outside that
    // range returns a per-thread scratch character, reset to 0, so writes through it change no
    // string: for "ab", At(2) is the terminator and At(3) is scratch.
    if (index < 0 || index > m_pBuffer->m_length) {
        thread_local T scratch;
        scratch = 0;
        return scratch;
    }
    return m_pchData[index];
}

template <class T>
const T& XpStringT<T>::At(int32_t index) const {
    return const_cast<XpStringT*>(this)->At(index);
}

template <class T>
T& XpStringT<T>::operator[](int32_t index) {
    return At(index);
}

template <class T>
const T& XpStringT<T>::operator[](int32_t index) const {
    return At(index);
}

template <class T>
int32_t XpStringT<T>::Length() const {
    return m_pBuffer->m_length;
}

template <class T>
bool XpStringT<T>::IsEmpty() const {
    return m_pBuffer->m_length == 0;
}

// ---- comparison and search ----

template <class T>
int32_t XpStringT<T>::Compare(const T* text) const {
    return textCompare(m_pchData, orEmpty(text));
}

template <class T>
int32_t XpStringT<T>::CompareNoCase(const T* text) const {
    return textCompareNoCase(m_pchData, orEmpty(text));
}

template <class T>
int32_t XpStringT<T>::Find(T ch, int32_t start) const {
    if (start < 0) {
        start = 0;
    }
    // A start equal to the length searches only the terminator, so Find of the 0 character there
    // returns the length.
    if (start > Length()) {
        return -1;
    }
    const T* found = textFindChar(m_pchData + start, ch);
    return found != nullptr ? static_cast<int32_t>(found - m_pchData) : -1;
}

template <class T>
int32_t XpStringT<T>::Find(const T* text, int32_t start) const {
    if (text == nullptr) {
        return -1;
    }
    if (start < 0) {
        start = 0;
    }
    if (start > Length()) {
        return -1;
    }
    const T* found = textFindText(m_pchData + start, text);
    return found != nullptr ? static_cast<int32_t>(found - m_pchData) : -1;
}

template <class T>
int32_t XpStringT<T>::ReverseFind(T ch) const {
    // The last occurrence is searched across the whole text; -1 when it is absent.
    const T* found = textFindLastChar(m_pchData, ch);
    return found != nullptr ? static_cast<int32_t>(found - m_pchData) : -1;
}

// ---- pieces ----

template <class T>
XpStringT<T> XpStringT<T>::fromRange(const T* text, int32_t length) {
    _XpStringBuffer<T>* buffer = newBuffer(text, length);
    // When allocation fails, the thread's shared empty string comes back.
    return buffer != nullptr ? XpStringT(buffer) : XpStringT();
}

template <class T>
XpStringT<T> XpStringT<T>::Left(int32_t count) const {
    if (count < 0) {
        count = 0;
    }
    // A count at or past the length shares this string's buffer instead of copying it.
    if (count >= Length()) {
        return *this;
    }
    return fromRange(m_pchData, count);
}

template <class T>
XpStringT<T> XpStringT<T>::Right(int32_t count) const {
    if (count < 0) {
        count = 0;
    }
    if (count >= Length()) {
        return *this;
    }
    return fromRange(m_pchData + (Length() - count), count);
}

template <class T>
XpStringT<T> XpStringT<T>::Mid(int32_t start, int32_t count) const {
    if (start < 0) {
        start = 0;
    }
    if (start >= Length()) {
        return XpStringT();
    }
    // The tail from start is taken first, then its first count characters: "abcdef".Mid(2, 3) is
    // Right(4) = "cdef", then Left(3) = "cde". A count past the end gives the whole tail.
    return Right(Length() - start).Left(count);
}

// ---- building text ----

template <class T>
XpStringT<T>& XpStringT<T>::Append(const T* text) {
    // When concatenate fails, the text is left unchanged.
    concatenate(text);
    return *this;
}

template <class T>
XpStringT<T>& XpStringT<T>::operator+=(const T* text) {
    return Append(text);
}

template <class T>
void XpStringT<T>::Format(const T* format, ...) {
    va_list args;
    va_start(args, format);
    formatInto(format, args, false);
    va_end(args);
}

template <class T>
void XpStringT<T>::AppendFormat(const T* format, ...) {
    va_list args;
    va_start(args, format);
    formatInto(format, args, true);
    va_end(args);
}

// Formats into a local buffer when the result fits in 255 characters, else into heap buffers
// of 512, 1024, ... characters. The narrow formatter reports the length it needs (or a negative
// value for an encoding error); the wide one reports -1 both for lack of room and for errors,
// the latter with EILSEQ, so only lack of room is retried, and never past the 32-bit limit.
template <class T>
void XpStringT<T>::formatInto(const T* format, va_list args, bool append) {
    format = orEmpty(format);
    T local[kLocalFormatSize];
    va_list attempt;
    // Each attempt formats from its own copy, because a va_list consumed by one formatter call
    // cannot be used again.
    va_copy(attempt, args);
    // errno is cleared so that a stale EILSEQ is not read as an encoding error.
    errno = 0;
    int reported = textFormat(local, kLocalFormatSize, format, attempt);
    va_end(attempt);
    if (reported >= 0 && reported < kLocalFormatSize) {
        append ? concatenate(local) : copy(local);
        return;
    }
    // For char, a negative result is an encoding error and ends the call; for wchar_t, -1 without
    // EILSEQ means the buffer was too small, so the heap loop runs.
    if (reported < 0 && (std::is_same_v<T, char> || errno == EILSEQ)) {
        return;
    }
    // The narrow formatter told the length: go straight to the first step that holds it.
    int64_t size =
        std::is_same_v<T, char> ? (reported / kFormatStep + 1) * kFormatStep : kFormatStep;
    // For char, a reported need of 700 gives (700 / 512 + 1) * 512 = 1024, and a need of 512 also
    // gives 1024, leaving room for the terminator; for wchar_t the size starts at 512 and doubles.
    while (size <= INT32_MAX) {
        HeapText<T> heap(static_cast<size_t>(size));
        if (heap.text == nullptr) {
            return;
        }
        heap.text[0] = 0;
        va_copy(attempt, args);
        errno = 0;
        reported = textFormat(heap.text, static_cast<size_t>(size), format, attempt);
        va_end(attempt);
        if (reported >= 0 && reported < size) {
            append ? concatenate(heap.text) : copy(heap.text);
            return;
        }
        // For char there is no second try, so a miss here ends the call with the text unchanged.
        if (std::is_same_v<T, char> || errno == EILSEQ) {
            return;
        }
        // Once the size passes INT32_MAX the loop stops, and the string is left unchanged.
        size *= 2;
    }
}

template <class T>
uint32_t XpStringT<T>::Replace(const T* search, const T* replacement) {
    // An empty search text would match at every position, so it is refused.
    if (search == nullptr || search[0] == 0) {
        return 0;
    }
    replacement = orEmpty(replacement);
    const int64_t searchLength = _XpStringFunctions<T>::TextLength(search);
    const int64_t replacementLength = _XpStringFunctions<T>::TextLength(replacement);
    if (searchLength < 0 || replacementLength < 0) {
        return 0;
    }
    const int64_t length = Length();
    // In the worst case every position starts a match, so the result needs at most
    // replacementLength * length / searchLength characters plus a terminator: "aaa" with "a"
    // replaced by "bb" gives 2 * 3 / 1 + 1 = 7 for the 6 characters of "bbbbbb". A replacement
    // that is not longer cannot make the text grow.
    const int64_t room =
        (replacementLength > searchLength ? replacementLength * length / searchLength : length) + 1;
    if (room > INT32_MAX) {
        return 0;
    }
    HeapText<T> result(static_cast<size_t>(room));
    if (result.text == nullptr) {
        return 0;
    }
    uint32_t count = 0;
    T* out = result.text;
    const T* rest = m_pchData;
    // Matches are taken left to right without overlap, and the search resumes just after each
    // match, so in "aaaa", "aa" is replaced twice.
    for (const T* found; (found = textFindText(rest, search)) != nullptr;
         rest = found + searchLength) {
        memcpy(out, rest, static_cast<size_t>(found - rest) * sizeof(T));
        out += found - rest;
        memcpy(out, replacement, static_cast<size_t>(replacementLength) * sizeof(T));
        out += replacementLength;
        ++count;
    }
    const size_t restLength = textLength(rest);
    memcpy(out, rest, restLength * sizeof(T));
    out[restLength] = 0;
    // The count is reported only when the new text was stored; otherwise the text is unchanged and
    // 0 is returned.
    return copy(result.text) ? count : 0;
}

// ---- conversions ----

template <class T>
XpStringT<char> XpStringT<T>::GetString() const {
    return GetAnsiString();
}

template <class T>
XpStringT<char> XpStringT<T>::GetAnsiString() const {
    if constexpr (std::is_same_v<T, char>) {
        return *this;
    } else {
        // Room is given for 4 bytes per character plus 4. wcstombs leaves no terminator when it
        // fills the buffer, so the next line writes one, and a conversion error (-1) gives the
        // empty string.
        const size_t bytes = static_cast<size_t>(Length()) * 4 + 4;
        HeapText<char> narrow(bytes);
        if (narrow.text == nullptr) {
            return XpStringT<char>();
        }
        const size_t converted = wcstombs(narrow.text, m_pchData, bytes);
        narrow.text[converted == static_cast<size_t>(-1) ? 0 : std::min(converted, bytes - 1)] = 0;
        return XpStringT<char>(narrow.text);
    }
}

template <class T>
XpStringT<wchar_t> XpStringT<T>::GetUnicodeString() const {
    if constexpr (std::is_same_v<T, wchar_t>) {
        return *this;
    } else {
        // Each multibyte character takes at least one byte, so Length() + 1 wide characters are
        // always enough; a conversion error gives the empty string.
        const size_t characters = static_cast<size_t>(Length()) + 1;
        HeapText<wchar_t> wide(characters);
        if (wide.text == nullptr) {
            return XpStringT<wchar_t>();
        }
        const size_t converted = mbstowcs(wide.text, m_pchData, characters);
        wide.text[converted == static_cast<size_t>(-1) ? 0 : std::min(converted, characters - 1)] =
            0;
        return XpStringT<wchar_t>(wide.text);
    }
}

// ---- free operators ----

template <class T>
bool operator==(const XpStringT<T>& a, const XpStringT<T>& b) {
    // The right-hand string is passed to Compare through its const T* conversion.
    return a.Compare(b) == 0;
}
template <class T>
bool operator==(const XpStringT<T>& a, const T* b) {
    return a.Compare(b) == 0;
}
template <class T>
bool operator==(const T* a, const XpStringT<T>& b) {
    return b.Compare(a) == 0;
}
template <class T>
bool operator!=(const XpStringT<T>& a, const XpStringT<T>& b) {
    return a.Compare(b) != 0;
}
template <class T>
bool operator!=(const XpStringT<T>& a, const T* b) {
    return a.Compare(b) != 0;
}
template <class T>
bool operator!=(const T* a, const XpStringT<T>& b) {
    return b.Compare(a) != 0;
}
template <class T>
bool operator<(const XpStringT<T>& a, const XpStringT<T>& b) {
    return a.Compare(b) < 0;
}
template <class T>
bool operator<(const XpStringT<T>& a, const T* b) {
    return a.Compare(b) < 0;
}
// With the operands reversed, the comparison is flipped: a < b exactly when b compares greater
// than a.
template <class T>
bool operator<(const T* a, const XpStringT<T>& b) {
    return b.Compare(a) > 0;
}
template <class T>
bool operator<=(const XpStringT<T>& a, const XpStringT<T>& b) {
    return a.Compare(b) <= 0;
}
template <class T>
bool operator<=(const XpStringT<T>& a, const T* b) {
    return a.Compare(b) <= 0;
}
template <class T>
bool operator<=(const T* a, const XpStringT<T>& b) {
    return b.Compare(a) >= 0;
}
template <class T>
bool operator>(const XpStringT<T>& a, const XpStringT<T>& b) {
    return a.Compare(b) > 0;
}
template <class T>
bool operator>(const XpStringT<T>& a, const T* b) {
    return a.Compare(b) > 0;
}
template <class T>
bool operator>(const T* a, const XpStringT<T>& b) {
    return b.Compare(a) < 0;
}
template <class T>
bool operator>=(const XpStringT<T>& a, const XpStringT<T>& b) {
    return a.Compare(b) >= 0;
}
template <class T>
bool operator>=(const XpStringT<T>& a, const T* b) {
    return a.Compare(b) >= 0;
}
template <class T>
bool operator>=(const T* a, const XpStringT<T>& b) {
    return b.Compare(a) <= 0;
}

template <class T>
XpStringT<T> operator+(const XpStringT<T>& a, const XpStringT<T>& b) {
    XpStringT<T> result(a);
    result.Append(b);
    return result;
}
template <class T>
XpStringT<T> operator+(const XpStringT<T>& a, const T* b) {
    XpStringT<T> result(a);
    result.Append(b);
    return result;
}
template <class T>
XpStringT<T> operator+(const T* a, const XpStringT<T>& b) {
    XpStringT<T> result(a);
    result.Append(b);
    return result;
}

// The member and operator bodies are defined in this file, so these explicit instantiations supply
// them for char and wchar_t to other files.
#define XP_STRING_INSTANTIATE(T)                                                  \
    template struct _XpStringFunctions<T>;                                        \
    template class XpStringT<T>;                                                  \
    template bool operator==<T>(const XpStringT<T>&, const XpStringT<T>&);        \
    template bool operator==<T>(const XpStringT<T>&, const T*);                   \
    template bool operator==<T>(const T*, const XpStringT<T>&);                   \
    template bool operator!=<T>(const XpStringT<T>&, const XpStringT<T>&);        \
    template bool operator!=<T>(const XpStringT<T>&, const T*);                   \
    template bool operator!=<T>(const T*, const XpStringT<T>&);                   \
    template bool operator< <T>(const XpStringT<T>&, const XpStringT<T>&);        \
    template bool operator< <T>(const XpStringT<T>&, const T*);                   \
    template bool operator< <T>(const T*, const XpStringT<T>&);                   \
    template bool operator<=<T>(const XpStringT<T>&, const XpStringT<T>&);        \
    template bool operator<=<T>(const XpStringT<T>&, const T*);                   \
    template bool operator<=<T>(const T*, const XpStringT<T>&);                   \
    template bool operator><T>(const XpStringT<T>&, const XpStringT<T>&);         \
    template bool operator><T>(const XpStringT<T>&, const T*);                    \
    template bool operator><T>(const T*, const XpStringT<T>&);                    \
    template bool operator>=<T>(const XpStringT<T>&, const XpStringT<T>&);        \
    template bool operator>=<T>(const XpStringT<T>&, const T*);                   \
    template bool operator>=<T>(const T*, const XpStringT<T>&);                   \
    template XpStringT<T> operator+<T>(const XpStringT<T>&, const XpStringT<T>&); \
    template XpStringT<T> operator+<T>(const XpStringT<T>&, const T*);            \
    template XpStringT<T> operator+<T>(const T*, const XpStringT<T>&);

XP_STRING_INSTANTIATE(char)
XP_STRING_INSTANTIATE(wchar_t)
