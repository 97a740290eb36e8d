// Blocks of the platform wrappers: PlatformFile, its open modes and getPfContext.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "rxlib/data/buffer.h"
#include "rxlib/data/result_code.h"
#include "rxlib/pf/pf_context.h"
#include "rxlib/pf/platform_file.h"
#include "rxlib/symbols/symbol_blocks.h"
#include "rxlib/symbols/symbol_object.h"

namespace tamor::symbols {

namespace {

using FileRef = std::unique_ptr<PlatformFile>;
using Mode = PlatformFile::Mode;

// Runs op on the open file of self inside the error boundary; -7 for a handle of another type.
template <class Op>
int32_t onFile(TamorHandle self, Op&& op) noexcept {
    // The handle owns the file through a unique_ptr; op works on the PlatformFile it points to.
    return onObject<FileRef>(self, [&](FileRef& file) { return op(*file); });
}

// This is the value-returning counterpart of onFile: whatever read returns is written to out by
// readValue.
template <class V, class Read>
int32_t readFile(TamorHandle self, V* out, Read&& read) noexcept {
    return readValue<FileRef>(self, out, [&](FileRef& file) { return read(*file); });
}

TamorHandle modeHandle(Mode mode) noexcept {
    // There are two static boxes, built once, so repeated calls for the same mode return the same
    // address.
    static Boxed<Mode> read(true, Mode::Read);
    static Boxed<Mode> write(true, Mode::Write);
    // Any mode other than Read maps to the write handle.
    return mode == Mode::Read ? &read : &write;
}

// Hands a failure to the host as a lent TamorError handle (null when it could not be made).
void report(TamorSymbolsFailureCallback onError, void* userData,
            const std::exception_ptr& failure) noexcept {
    // Without a callback, the failure is dropped.
    if (onError == nullptr) {
        return;
    }
    // The error handle is lent only for the duration of onError and released right after it, so
    // the host must copy anything it needs during the call.
    TamorHandle error = newHandle<TamorError>([&] { return asTamorError(failure); });
    onError(userData, error);
    releaseHandle(error);
}

TamorHandle openFile(const char* directory, const char* name, TamorHandle mode,
                     TamorSymbolsFailureCallback onError, void* userData) noexcept {
    // The mode is resolved before the try; a handle that is not a Mode leaves openMode null and is
    // handled by the check below.
    const Mode* openMode = valueOf<Mode>(mode);
    try {
        // The missing-argument case throws, so it reaches the host through the same
        // catch-and-report path as any other failure.
        if (name == nullptr || openMode == nullptr) {
            throw TamorError(ResultCode::kInvalidArgument,
                             "Invalid argument: file name or mode is missing.");
        }
        // When no host callback is given, onFailure stays empty.
        PlatformFile::OpenErrorCallback onFailure;
        if (onError != nullptr) {
            onFailure = [onError, userData](const std::exception_ptr& failure) {
                report(onError, userData, failure);
            };
        }
        // The directory may be null through textArg, but the name is required.
        FileRef file = PlatformFile::open(textArg(directory), name, *openMode, onFailure);
        // A null file from open returns a null handle without any report at this level.
        if (!file) {
            return nullptr;
        }
        // Ownership of the file moves into the new handle.
        return makeHandle<FileRef>([&] { return std::move(file); });
    } catch (...) {
        // Any exception from open or from making the handle is reported to the host, and a null
        // handle is returned.
        report(onError, userData, std::current_exception());
        return nullptr;
    }
}

}  // namespace

TamorSymbolsPlatformFile platformFileSymbols() noexcept {
    return {
        .type = typeEntry<FileRef>,
        .close =
            [](TamorHandle self, TamorSymbolsTextCallback onError, void* userData) {
                return onFile(self, [&](PlatformFile& file) {
                    PlatformFile::ErrorCallback onFailure;
                    if (onError != nullptr) {
                        // The message pointer comes from c_str of the string passed to the
                        // callback, so it is only valid during onError.
                        onFailure = [onError, userData](const std::string& message) {
                            onError(userData, message.c_str());
                        };
                    }
                    return file.close(onFailure);
                });
            },
        .getCurrentDirectory = []() -> char* {
            // This entry has no result code, so a throw is reported only as null.
            try {
                return newTextOrNull(PlatformFile::getCurrentDirectory());
            } catch (...) {
                return nullptr;
            }
        },
        .getLastErrorMessage = [](TamorHandle self) -> char* {
            // A handle that is not a file gives a null string.
            FileRef* file = valueOf<FileRef>(self);
            if (file == nullptr) {
                return nullptr;
            }
            try {
                return newTextOrNull((*file)->getLastErrorMessage());
            } catch (...) {
                return nullptr;
            }
        },
        .getSize =
            [](TamorHandle self) {
                // The size from getSize is returned directly as the entry's result.
                return onFile(self, [](PlatformFile& file) { return file.getSize(); });
            },
        .open = openFile,
        .read = [](TamorHandle self, TamorHandle buffer, int32_t length) -> int32_t {
            // The target must be a Buffer handle; length goes to PlatformFile::read unchanged.
            Buffer* target = valueOf<Buffer>(buffer);
            if (target == nullptr) {
                return ResultCode::kInvalidArgument;
            }
            return onFile(self, [&](PlatformFile& file) { return file.read(*target, length); });
        },
        .readBytes = [](TamorHandle self, uint8_t* array, int32_t arrayLength,
                        int32_t length) -> int32_t {
            // arrayLength describes the host array, and length is the amount asked of read; only
            // the array pair is checked here.
            if (!validArray(array, arrayLength)) {
                return ResultCode::kInvalidArgument;
            }
            return onFile(self, [&](PlatformFile& file) {
                return file.read(std::span<uint8_t>(array, static_cast<size_t>(arrayLength)),
                                 length);
            });
        },
        .readInt =
            [](TamorHandle self, int32_t* out) {
                // The integer read from the file is written to out.
                return readFile(self, out, [](PlatformFile& file) { return file.readInt(); });
            },
        .readLong =
            [](TamorHandle self, int64_t* out) {
                return readFile(self, out, [](PlatformFile& file) { return file.readLong(); });
            },
        .write = [](TamorHandle self, TamorHandle buffer) -> int32_t {
            // The source must be a Buffer handle.
            const Buffer* source = valueOf<Buffer>(buffer);
            if (source == nullptr) {
                return ResultCode::kInvalidArgument;
            }
            return onFile(self, [&](PlatformFile& file) { return file.write(*source); });
        },
        .writeAddress =
            [](TamorHandle self, const void* address, int32_t length) {
                // The address and length are passed straight to PlatformFile::write.
                return onFile(self,
                              [&](PlatformFile& file) { return file.write(address, length); });
            },
        .writeBytes = [](TamorHandle self, const uint8_t* array, int32_t length) -> int32_t {
            if (!validArray(array, length)) {
                return ResultCode::kInvalidArgument;
            }
            return onFile(self, [&](PlatformFile& file) {
                return file.write(std::span<const uint8_t>(array, static_cast<size_t>(length)));
            });
        },
        .writeInt =
            [](TamorHandle self, int32_t value) {
                return onFile(self, [value](PlatformFile& file) { return file.writeInt(value); });
            },
        .writeLong =
            [](TamorHandle self, int64_t value) {
                return onFile(self, [value](PlatformFile& file) { return file.writeLong(value); });
            },
        .writeText = [](TamorHandle self, const char* text) -> int32_t {
            // A null text is rejected. Otherwise the string_view covers the text up to its first
            // NUL.
            if (text == nullptr) {
                return ResultCode::kInvalidArgument;
            }
            return onFile(self,
                          [&](PlatformFile& file) { return file.write(std::string_view(text)); });
        },
    };
}

TamorSymbolsPlatformFileMode platformFileModeSymbols() noexcept {
    return {
        .type = typeEntry<Mode>,
        .Read = [] { return modeHandle(Mode::Read); },
        .Write = [] { return modeHandle(Mode::Write); },
        .getName = [](TamorHandle self) -> char* {
            // A handle that is not a Mode gives a null string.
            const Mode* mode = valueOf<Mode>(self);
            return mode != nullptr ? newText(modeName(*mode)) : nullptr;
        },
        .getOrdinal =
            [](TamorHandle self, int32_t* out) {
                // The ordinal is the enum's underlying value cast to int32_t.
                return readValue<Mode>(self, out,
                                       [](Mode mode) { return static_cast<int32_t>(mode); });
            },
    };
}

TamorSymbolsPfContext pfContextSymbols() noexcept {
    return {
        .getPfContext = [](TamorSymbolsPfCreate create, void* userData) -> void* {
            // A null create callback gives a null context.
            if (create == nullptr) {
                return nullptr;
            }
            // The lambda hands the host's callback its userData together with the out slot that
            // getPfContext provides.
            return getPfContext<void>([&](void** out) { create(userData, out); });
        },
    };
}

}  // namespace tamor::symbols
