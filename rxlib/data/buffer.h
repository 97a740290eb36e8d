#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamor {

// A window (index, size) on a shared, fixed-size byte array. Copies and views share the storage;
// the storage lives while any buffer or view refers to it, so records that point into a receive
// buffer or ring keep those bytes valid. Nothing ties index and size to the capacity: every
// accessor checks the positions it touches against the storage and throws std::out_of_range.
// Not thread-safe: one worker uses a buffer at a time.
class Buffer {
  public:
    using Storage = std::shared_ptr<uint8_t[]>;

    static constexpr std::string_view defaultName = "Buffer";
    static constexpr std::string_view labelPrefix = "Buffer-";

    // An empty buffer with no storage (capacity 0).
    Buffer() = default;
    // A view on existing storage; capacity must not exceed its allocation. Nothing is copied.
    Buffer(Storage data, int32_t capacity, int32_t index, int32_t size);
    // A view on another buffer's storage.
    Buffer(const Buffer& storageOf, int32_t index, int32_t size);
    Buffer(const Buffer&) = default;
    Buffer(Buffer&&) noexcept = default;
    Buffer& operator=(const Buffer&) = default;
    Buffer& operator=(Buffer&&) noexcept = default;
    ~Buffer() = default;

    // Zero-filled storage of `size` bytes, window empty. Throws std::invalid_argument for a
    // negative size and std::bad_alloc when this name was armed by failNextCreate.
    static Buffer create(int32_t size, std::optional<std::string_view> name = std::nullopt);
    // Takes a share of existing storage; index 0, size 0.
    static Buffer wrap(Storage data, int32_t capacity);
    // Zero-filled storage of bytes (at least 1), large storage with its pages mapped at once.
    // Throws std::bad_alloc.
    static Storage zeroedStorage(int32_t bytes);
    // A one-byte storage; index 0, size 0.
    static Buffer placeholder();
    static std::string labelOf(std::string_view name);
    // The next create with this name (or "Buffer" when absent) fails once with std::bad_alloc.
    static void failNextCreate(std::optional<std::string_view> name = std::nullopt);

    // Drops this buffer's share of the storage; index and size stay. Other views keep it alive.
    void destroy() noexcept;

    int32_t capacity() const noexcept { return capacity_; }
    const Storage& storage() const noexcept { return data_; }

    // Address of data[index + i]; index + i must lie inside the storage.
    uint8_t* addressAt(int32_t i) const;

    // Copies other's window behind this window; false (nothing changed) when it does not fit.
    bool append(const Buffer& other);
    // Copies array[from, to) behind this window; size grows by to - from.
    void append(std::span<const uint8_t> array, int32_t from, int32_t to);
    // Copies data[index + skip, index + size) to other's storage at other's index and sets
    // other's size to size - skip.
    void copyTo(Buffer& other, int32_t skip) const;

    int8_t getByte(int32_t i) const;
    uint8_t getUByte(int32_t i) const;
    int32_t getShortBE(int32_t i) const;  // 0..65535
    int32_t getIntBE(int32_t i) const;
    int64_t getLongBE(int32_t i) const;
    int16_t getShort(int32_t i) const;  // host order (little-endian)
    uint16_t getUShort(int32_t i) const;
    int32_t getInt(int32_t i) const;
    uint32_t getUInt(int32_t i) const;
    int64_t getLong(int32_t i) const;
    float getFloat(int32_t i) const;

    // Moves the window on by n; wraps to index 0 when the window would pass the capacity.
    // Returns the new index.
    int32_t advance(int32_t n);

    // A copy of data[index, index + size).
    std::vector<uint8_t> toByteArray() const;

    // The window's changes, for whoever owns or produces it; a stage that only reads a buffer
    // or a record gets it const. Like the fields, they check nothing against the storage.
    void setWindow(int32_t newIndex, int32_t newSize) noexcept {
        index = newIndex;
        size = newSize;
    }
    // Same start, new length (bytes were written behind the start, or the window is emptied).
    void resize(int32_t newSize) noexcept { size = newSize; }
    // The part [offset, offset + length) of the window becomes the window.
    void narrow(int32_t offset, int32_t length) noexcept {
        index += offset;
        size = length;
    }

    // Start and length of the window. Read them freely; change them through the operations
    // above (the symbols table sets them as the public interface allows).
    int32_t index = 0;
    int32_t size = 0;

  private:
    // Absolute offset of index + i after checking [index + i, index + i + width) lies in storage.
    int64_t checkedOffset(int32_t i, int32_t width) const;

    Storage data_;
    int32_t capacity_ = 0;
};

}  // namespace tamor
