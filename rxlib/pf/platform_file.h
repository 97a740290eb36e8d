#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tamor {

class Buffer;

// The receiver's only way to touch files. Not thread-safe: one thread uses a file at a time.
// Results are the platform's codes passed through (0 or more success, negative failure).
class PlatformFile {
  public:
    enum class Mode { Read = 0, Write = 1 };

    using ErrorCallback = std::function<void(const std::string& message)>;
    using OpenErrorCallback = std::function<void(const std::exception_ptr& failure)>;

    virtual ~PlatformFile() = default;

    // Flushes, closes and destroys the handle, whatever the flush gave. Result: 0; the flush or
    // close code when only one failed or both gave the same code; -1000 when they differ. The
    // callback (may be null) is called once per failed step with the platform's message or
    // "file flush failed." / "file close failed.". A second close does nothing and returns 0;
    // any other use after close returns -1000.
    virtual int32_t close(const ErrorCallback& onError) = 0;
    virtual std::optional<std::string> getLastErrorMessage() = 0;
    // Size in bytes, or a negative code; -1000 for a size beyond 32 bits.
    virtual int32_t getSize() = 0;

    // Reads up to length bytes into buffer.data at buffer.index; on a count >= 0 buffer.size
    // becomes the count. Throws std::out_of_range when buffer.index is not inside the storage or
    // length passes its end.
    virtual int32_t read(Buffer& buffer, int32_t length) = 0;
    // Reads up to length bytes into array; std::out_of_range for an empty array or a length
    // beyond it.
    virtual int32_t read(std::span<uint8_t> array, int32_t length) = 0;
    // Host-order integers; TamorError carrying the count read (0..3 / 0..7) or the platform
    // code when the value is not complete.
    virtual int32_t readInt() = 0;
    virtual int64_t readLong() = 0;

    // Writes buffer.data[index, index + size).
    virtual int32_t write(const Buffer& buffer) = 0;
    // Writes the whole array; std::out_of_range for an empty one.
    virtual int32_t write(std::span<const uint8_t> array) = 0;
    // Writes the text's bytes (UTF-8), no terminator.
    virtual int32_t write(std::string_view text) = 0;
    virtual int32_t write(const void* address, int32_t length) = 0;
    virtual int32_t writeInt(int32_t value) = 0;
    virtual int32_t writeLong(int64_t value) = 0;

    // Makes a file through platformFileFactory. On failure calls onError (may be null) with the
    // failure (a TamorError carrying the platform code for platform refusals) and returns null.
    static std::unique_ptr<PlatformFile> open(const std::optional<std::string>& directory,
                                              const std::string& name, Mode mode,
                                              const OpenErrorCallback& onError = nullptr);

    // The platform's current directory, or none.
    static std::optional<std::string> getCurrentDirectory();

    int32_t close() { return close(nullptr); }
};

std::string_view modeName(PlatformFile::Mode mode);

}  // namespace tamor
