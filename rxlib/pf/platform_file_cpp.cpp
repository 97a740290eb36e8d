/*
 * Implements PlatformFile over one platform handle through a PfFileApi table. open turns a
 * non-zero code or a missing handle into TamorError and wraps the handle. close nulls handle_, so
 * each later call sees a closed file, while the destructor releases a handle that was never
 * closed. Reads and writes check the caller's lengths against the target storage before reaching
 * the platform. Fixed-width integers pass through an 8-byte scratch area in host byte order.
 */
#include "rxlib/pf/platform_file_cpp.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "rxlib/data/buffer.h"
#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/pf/pf_context.h"

namespace tamor {

namespace {

std::optional<std::string> copyText(const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// A negative length passes, as does length 0 with room 0; only length > room throws.
void checkRoom(int64_t room, int32_t length) {
    if (length > room) {
        throw std::out_of_range("length " + std::to_string(length) + " exceeds room " +
                                std::to_string(room));
    }
}

}  // namespace

std::unique_ptr<PlatformFile> PlatformFileCPP::open(const PfFileApi& api,
                                                    const std::optional<std::string>& directory,
                                                    const std::string& name, Mode mode) {
    // No directory becomes a null dir pointer.
    const char* dir = directory ? directory->c_str() : nullptr;
    int32_t code = 0;
    // code is captured by reference; handle is whatever the call stored through out, or null.
    pf_file* handle = getPfContext<pf_file>([&](pf_file** out) {
        code = mode == Mode::Read ? api.openRead(dir, name.c_str(), out)
                                  : api.openWrite(dir, name.c_str(), out);
    });
    // The message is copied before destroy releases the handle; destroy may be given a null handle
    // here.
    if (code != 0) {
        std::optional<std::string> message = copyText(api.lastErrorMessage(handle));
        api.destroy(handle);
        throw TamorError(code, std::move(message));
    }
    if (handle == nullptr) {
        throw TamorError(ResultCode::kInternal, "file open gave no handle.");
    }
    // The platform open succeeded, so if allocation throws, the handle is closed and destroyed
    // before the exception goes on.
    try {
        return std::make_unique<PlatformFileCPP>(api, handle);
    } catch (...) {
        api.close(handle);
        api.destroy(handle);
        throw;
    }
}

PlatformFileCPP::PlatformFileCPP(const PfFileApi& api, pf_file* handle) noexcept
    : api_(api), handle_(handle) {}

// Codes and messages are dropped here; only close reports them.
PlatformFileCPP::~PlatformFileCPP() {
    if (handle_ != nullptr) {
        api_.close(handle_);
        api_.destroy(handle_);
    }
}

int32_t PlatformFileCPP::close(const ErrorCallback& onError) {
    // handle_ is null after a close, so a second close makes no platform call.
    if (handle_ == nullptr) {
        return 0;
    }
    // Messages are taken before the handle is destroyed; callbacks run after, so a throwing
    // callback cannot leave the handle behind.
    std::vector<std::string> messages;
    const int32_t flushCode = api_.flush(handle_);
    if (flushCode != 0) {
        messages.push_back(copyText(api_.lastErrorMessage(handle_)).value_or("file flush failed."));
    }
    const int32_t closeCode = api_.close(handle_);
    // Worked results: flush 0 and close 0 give 0; flush -5 and close 0 give -5; flush 0 and close
    // -7 give -7; -5 and -5 give -5; -5 and -7 give ResultCode::kInternal.
    int32_t result = flushCode;
    if (closeCode != 0) {
        result = flushCode == 0 ? closeCode
                                : (flushCode == closeCode ? flushCode : ResultCode::kInternal);
        messages.push_back(copyText(api_.lastErrorMessage(handle_)).value_or("file close failed."));
    }
    // std::exchange nulls handle_ in the same step that hands the handle to destroy.
    api_.destroy(std::exchange(handle_, nullptr));
    if (onError) {
        for (const std::string& m : messages) {
            onError(m);
        }
    }
    return result;
}

std::optional<std::string> PlatformFileCPP::getLastErrorMessage() {
    return handle_ != nullptr ? copyText(api_.lastErrorMessage(handle_)) : std::nullopt;
}

int32_t PlatformFileCPP::getSize() {
    if (handle_ == nullptr) {
        return ResultCode::kInternal;
    }
    const int64_t size = api_.getSize(handle_);
    // A 5 GiB file reports 5368709120, above 2147483647, so the result is kInternal.
    if (size > std::numeric_limits<int32_t>::max() || size < std::numeric_limits<int32_t>::min()) {
        return ResultCode::kInternal;  // not representable: never hand out a truncated size
    }
    return static_cast<int32_t>(size);
}

int32_t PlatformFileCPP::read(Buffer& buffer, int32_t length) {
    uint8_t* address = buffer.addressAt(0);
    // Room is capacity minus index: index 10 in a 64-byte buffer allows up to 54 bytes. A bad
    // length throws even when the file is closed.
    checkRoom(int64_t{buffer.capacity()} - buffer.index, length);
    if (handle_ == nullptr) {
        return ResultCode::kInternal;
    }
    const int32_t count = api_.read(handle_, address, length);
    // Only a non-negative count resizes the buffer; a failure code leaves it untouched.
    if (count >= 0) {
        buffer.resize(count);
    }
    return count;
}

int32_t PlatformFileCPP::read(std::span<uint8_t> array, int32_t length) {
    // Checked before the room, so an empty array throws even for length 0.
    if (array.empty()) {
        throw std::out_of_range("read into an empty array");
    }
    checkRoom(static_cast<int64_t>(array.size()), length);
    return handle_ != nullptr ? api_.read(handle_, array.data(), length) : ResultCode::kInternal;
}

int32_t PlatformFileCPP::readScratch(int32_t width) {
    const int32_t count =
        handle_ != nullptr ? api_.read(handle_, scratch_, width) : ResultCode::kInternal;
    // A short read and a negative code both throw. Reading 2 of 4 bytes throws TamorError(2,
    // message); on a closed file the message is empty.
    if (count < width) {
        throw TamorError(count, getLastErrorMessage());
    }
    return count;
}

int32_t PlatformFileCPP::readInt() {
    readScratch(4);
    int32_t value;
    // memcpy copies the bytes in host order, as writeInt stores them, without an aligned or typed
    // access to scratch_.
    std::memcpy(&value, scratch_, sizeof value);
    return value;
}

int64_t PlatformFileCPP::readLong() {
    readScratch(8);
    int64_t value;
    std::memcpy(&value, scratch_, sizeof value);
    return value;
}

int32_t PlatformFileCPP::write(const Buffer& buffer) {
    const uint8_t* address = buffer.addressAt(0);
    // buffer.size is the length checked, so a size past capacity - index throws before any write.
    checkRoom(int64_t{buffer.capacity()} - buffer.index, buffer.size);
    return write(address, buffer.size);
}

int32_t PlatformFileCPP::write(std::span<const uint8_t> array) {
    if (array.empty()) {
        throw std::out_of_range("write of an empty array");
    }
    // A size above INT32_MAX would wrap in the cast to int32_t.
    if (array.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::out_of_range("array too large for one write");
    }
    return write(array.data(), static_cast<int32_t>(array.size()));
}

int32_t PlatformFileCPP::write(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::out_of_range("text too large for one write");
    }
    // An empty view may carry a null data pointer; kEmpty gives the platform a valid address for a
    // zero-byte write.
    static constexpr char kEmpty[1] = {};
    return write(text.empty() ? kEmpty : text.data(), static_cast<int32_t>(text.size()));
}

int32_t PlatformFileCPP::write(const void* address, int32_t length) {
    // Every write overload ends here; a closed file gives kInternal.
    return handle_ != nullptr ? api_.write(handle_, address, length) : ResultCode::kInternal;
}

int32_t PlatformFileCPP::writeInt(int32_t value) {
    std::memcpy(scratch_, &value, sizeof value);
    // sizeof value is 4 here and 8 in writeLong, both within the 8-byte scratch_.
    return write(scratch_, sizeof value);
}

int32_t PlatformFileCPP::writeLong(int64_t value) {
    std::memcpy(scratch_, &value, sizeof value);
    return write(scratch_, sizeof value);
}

}  // namespace tamor
