/*
 * Implements Buffer, a bounds-checked window onto shared byte storage. Storage comes from
 * zeroedStorage through mapped_bytes, with a deleter that remembers the allocation size, or from
 * callers through wrap and the constructors; copies and views share it through the shared pointer.
 * Every accessor turns window-relative positions into absolute offsets with checkedOffset, which
 * throws std::out_of_range before any byte is touched. create first consults a process-wide,
 * mutex-guarded name set by failNextCreate, so one later create with that name throws
 * std::bad_alloc.
 */
#include "rxlib/data/buffer.h"

#include "rxlib/data/mapped_bytes.h"

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace tamor {

namespace {

// The one armed create failure; guarded because create runs on any worker.
struct ArmedFailure {
    std::mutex mutex;
    std::optional<std::string> name;
};

ArmedFailure& armedFailure() {
    // A function-local static, built on first use with thread-safe initialisation.
    static ArmedFailure armed;
    return armed;
}

// Throws unless [pos, pos + width) lies in [0, capacity).
void checkRange(int64_t pos, int64_t width, int64_t capacity) {
    // The test is written as width > capacity - pos so that no sum can overflow; e.g. pos 6, width
    // 4, capacity 8 fails because 4 > 2.
    if (pos < 0 || width < 0 || pos > capacity || width > capacity - pos) {
        throw std::out_of_range("Buffer range [" + std::to_string(pos) + ", " +
                                std::to_string(pos + width) + ") outside capacity " +
                                std::to_string(capacity));
    }
}

}  // namespace

Buffer::Buffer(Storage data, int32_t capacity, int32_t index, int32_t size)
    : index(index), size(size), data_(std::move(data)), capacity_(data_ ? capacity : 0) {
    if (capacity < 0) {
        throw std::invalid_argument("Buffer capacity " + std::to_string(capacity));
    }
}

Buffer::Buffer(const Buffer& storageOf, int32_t index, int32_t size)
    : index(index), size(size), data_(storageOf.data_), capacity_(storageOf.capacity_) {}

Buffer Buffer::create(int32_t size, std::optional<std::string_view> name) {
    std::string_view key = name.value_or(defaultName);
    {
        ArmedFailure& armed = armedFailure();
        std::lock_guard lock(armed.mutex);
        // The arming is cleared before throwing, so only the first matching create fails; a create
        // with another name leaves it armed.
        if (armed.name && *armed.name == key) {
            armed.name.reset();
            throw std::bad_alloc();
        }
    }
    // Checked after the armed name, so an armed failure is used up even by a call with a negative
    // size.
    if (size < 0) {
        throw std::invalid_argument("Buffer size " + std::to_string(size));
    }
    // size 0 still gets (empty) storage so a created buffer is never storage-less.
    return Buffer(zeroedStorage(size), size, 0, 0);
}

Buffer::Storage Buffer::zeroedStorage(int32_t bytes) {
    // At least one byte is allocated, so size 0 still yields non-null storage while the capacity
    // stays 0.
    const auto n = static_cast<std::size_t>(bytes > 0 ? bytes : 1);
    // The deleter captures n so release receives the same size allocate got, which decides between
    // delete[] and munmap.
    return Storage(mapped_bytes::allocate(n), [n](uint8_t* a) { mapped_bytes::release(a, n); });
}

Buffer Buffer::wrap(Storage data, int32_t capacity) {
    return Buffer(std::move(data), capacity, 0, 0);
}

Buffer Buffer::placeholder() {
    // Plain new[]; the default deleter of shared_ptr<uint8_t[]> frees it with delete[].
    return Buffer(Storage(new uint8_t[1]()), 1, 0, 0);
}

std::string Buffer::labelOf(std::string_view name) {
    return std::string(labelPrefix) + std::string(name);
}

void Buffer::failNextCreate(std::optional<std::string_view> name) {
    ArmedFailure& armed = armedFailure();
    std::lock_guard lock(armed.mutex);
    armed.name = std::string(name.value_or(defaultName));
}

void Buffer::destroy() noexcept {
    // Only this share goes; capacity 0 makes later accesses throw while index and size keep their
    // values.
    data_.reset();
    capacity_ = 0;
}

int64_t Buffer::checkedOffset(int32_t i, int32_t width) const {
    // Summed in 64 bits so a large index plus i cannot overflow before the range check.
    int64_t pos = int64_t{index} + i;
    checkRange(pos, width, capacity_);
    return pos;
}

uint8_t* Buffer::addressAt(int32_t i) const {
    return data_.get() + checkedOffset(i, 1);
}

bool Buffer::append(const Buffer& other) {
    // An empty source is accepted without any check, even a storage-less one.
    if (other.size == 0) {
        return true;
    }
    // The source window must be real bytes of the other's storage.
    int64_t from = int64_t{other.index};
    // A source window outside its own storage throws instead of returning false.
    checkRange(from, other.size, other.capacity_);
    int64_t to = int64_t{index} + size;
    // A fit failure returns false; e.g. index 0, size 90, capacity 100 cannot take 20 bytes
    // because 110 > 100.
    if (index < 0 || to < 0 || to + other.size > capacity_) {
        return false;
    }
    // memmove, not memcpy, because both windows may lie on the same storage and overlap.
    std::memmove(data_.get() + to, other.data_.get() + from, static_cast<size_t>(other.size));
    size += other.size;
    return true;
}

void Buffer::append(std::span<const uint8_t> array, int32_t from, int32_t to) {
    if (from > to) {
        throw std::invalid_argument("Buffer append from " + std::to_string(from) + " > to " +
                                    std::to_string(to));
    }
    int64_t count = int64_t{to} - from;
    checkRange(from, count, static_cast<int64_t>(array.size()));
    if (index < 0) {
        throw std::out_of_range("Buffer append with index " + std::to_string(index));
    }
    int64_t dest = int64_t{index} + size;
    // Unlike the Buffer overload, a destination that does not fit throws here; count 0 passes and
    // changes nothing.
    checkRange(dest, count, capacity_);
    if (count > 0) {
        std::memmove(data_.get() + dest, array.data() + from, static_cast<size_t>(count));
    }
    size += static_cast<int32_t>(count);
}

void Buffer::copyTo(Buffer& other, int32_t skip) const {
    // A skip larger than size makes count negative, which checkRange rejects.
    int64_t count = int64_t{size} - skip;
    int64_t from = int64_t{index} + skip;
    checkRange(from, count, capacity_);
    checkRange(other.index, count, other.capacity_);
    if (count > 0) {
        std::memmove(other.data_.get() + other.index, data_.get() + from,
                     static_cast<size_t>(count));
    }
    // other.size is replaced, not grown, and other.index stays where it was.
    other.size = static_cast<int32_t>(count);
}

int8_t Buffer::getByte(int32_t i) const {
    return static_cast<int8_t>(data_[checkedOffset(i, 1)]);
}

uint8_t Buffer::getUByte(int32_t i) const {
    return data_[checkedOffset(i, 1)];
}

int32_t Buffer::getShortBE(int32_t i) const {
    const uint8_t* p = data_.get() + checkedOffset(i, 2);
    // Same byte order and range as read16: 0..65535.
    return (int32_t{p[0]} << 8) | p[1];
}

int32_t Buffer::getIntBE(int32_t i) const {
    const uint8_t* p = data_.get() + checkedOffset(i, 4);
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | p[3]);
}

int64_t Buffer::getLongBE(int32_t i) const {
    const uint8_t* p = data_.get() + checkedOffset(i, 8);
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) {
        v = (v << 8) | p[k];
    }
    return static_cast<int64_t>(v);
}

namespace {
template <typename T>
T loadHost(const uint8_t* p) {
    // memcpy reads unaligned positions without undefined behaviour and keeps host byte order.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
}  // namespace

int16_t Buffer::getShort(int32_t i) const {
    return loadHost<int16_t>(data_.get() + checkedOffset(i, 2));
}

uint16_t Buffer::getUShort(int32_t i) const {
    return loadHost<uint16_t>(data_.get() + checkedOffset(i, 2));
}

int32_t Buffer::getInt(int32_t i) const {
    return loadHost<int32_t>(data_.get() + checkedOffset(i, 4));
}

uint32_t Buffer::getUInt(int32_t i) const {
    return loadHost<uint32_t>(data_.get() + checkedOffset(i, 4));
}

int64_t Buffer::getLong(int32_t i) const {
    return loadHost<int64_t>(data_.get() + checkedOffset(i, 8));
}

float Buffer::getFloat(int32_t i) const {
    return loadHost<float>(data_.get() + checkedOffset(i, 4));
}

int32_t Buffer::advance(int32_t n) {
    int64_t p = int64_t{index} + n;
    // An out-of-range result resets to 0 rather than throwing; e.g. capacity 100, size 20, index
    // 70, n 20 gives 90 + 20 > 100, so index becomes 0. A negative result also resets.
    index = (p >= 0 && p + size <= capacity_) ? static_cast<int32_t>(p) : 0;
    return index;
}

std::vector<uint8_t> Buffer::toByteArray() const {
    // Checks the whole window first, so a window past the storage throws instead of copying.
    int64_t from = checkedOffset(0, size);
    return std::vector<uint8_t>(data_.get() + from, data_.get() + from + size);
}

}  // namespace tamor
