/*
 * A read-only PlatformFile over a span of bytes in memory. A cursor, position_, advances with each
 * span read. Only getSize and the span read give data; every other read and write returns -1000.
 */
#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "rxlib/data/buffer.h"
#include "rxlib/pf/platform_file.h"

namespace tamor::fuzz {

// A read-only platform file over bytes in memory.
class MemoryFile final : public PlatformFile {
  public:
    explicit MemoryFile(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    int32_t close(const ErrorCallback&) override { return 0; }
    std::optional<std::string> getLastErrorMessage() override { return std::nullopt; }
    int32_t getSize() override { return static_cast<int32_t>(bytes_.size()); }
    int32_t read(Buffer&, int32_t) override { return -1000; }
    // Copies the smallest of the destination size, the requested length (negative counts as zero)
    // and the bytes left, then advances the cursor. For example, 10 bytes with the cursor at 8 and
    // a request of 5 copy 2 and return 2; at the end it returns 0.
    int32_t read(std::span<uint8_t> array, int32_t length) override {
        const size_t n = std::min({array.size(), static_cast<size_t>(std::max(length, 0)),
                                   bytes_.size() - position_});
        if (n > 0) {
            std::memcpy(array.data(), bytes_.data() + position_, n);
        }
        position_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t readInt() override { return -1000; }
    int64_t readLong() override { return -1000; }
    int32_t write(const Buffer&) override { return -1000; }
    int32_t write(std::span<const uint8_t>) override { return -1000; }
    int32_t write(std::string_view) override { return -1000; }
    int32_t write(const void*, int32_t) override { return -1000; }
    int32_t writeInt(int32_t) override { return -1000; }
    int32_t writeLong(int64_t) override { return -1000; }

  private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

}  // namespace tamor::fuzz
