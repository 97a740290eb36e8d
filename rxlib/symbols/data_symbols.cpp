// Blocks of the data package: Buffer, TamorError and the big-endian functions.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "rxlib/data/big_endian.h"
#include "rxlib/data/buffer.h"
#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/symbols/symbol_blocks.h"
#include "rxlib/symbols/symbol_object.h"

namespace tamor::symbols {

namespace {

// The entry of a Buffer reader at position i.
template <auto Getter>
int32_t bufferGet(TamorHandle self, int32_t i,
                  std::invoke_result_t<decltype(Getter), const Buffer&, int32_t>* out) noexcept {
    // Getter is a pointer to a const Buffer member taking an index, and the out type is deduced
    // from that member's return type. Each reader from getByte to getUShort therefore writes
    // exactly the type its getter returns, with no conversion at this layer.
    return readValue<Buffer>(self, out, [i](const Buffer& buffer) { return (buffer.*Getter)(i); });
}

// This is the shared body of the three big-endian reads. Only the array pair and out are checked
// here; pos goes to Read unchanged, together with a span that carries the host array's length.
template <class V, V (*Read)(std::span<const uint8_t>, int32_t)>
int32_t readBigEndian(const uint8_t* array, int32_t length, int32_t pos, V* out) noexcept {
    // A null out is rejected before guarded runs, because the write through out happens inside the
    // lambda.
    if (!validArray(array, length) || out == nullptr) {
        return ResultCode::kInvalidArgument;
    }
    // A zero result means success; any failure from Read comes back as whatever guarded returns.
    return guarded([&] {
        *out = Read(std::span<const uint8_t>(array, static_cast<size_t>(length)), pos);
        return 0;
    });
}

// This is the write counterpart of readBigEndian. V is the value type bound in bigEndianSymbols,
// so write16 also receives an int32_t.
template <class V, void (*Write)(std::span<uint8_t>, int32_t, V)>
int32_t writeBigEndian(uint8_t* array, int32_t length, int32_t pos, V value) noexcept {
    if (!validArray(array, length)) {
        return ResultCode::kInvalidArgument;
    }
    return guarded([&] {
        Write(std::span<uint8_t>(array, static_cast<size_t>(length)), pos, value);
        return 0;
    });
}

}  // namespace

TamorSymbolsBuffer bufferSymbols() noexcept {
    return {
        .type = typeEntry<Buffer>,
        .construct = [](TamorHandle storageOf, int32_t index, int32_t size) -> TamorHandle {
            // A null storage handle, or a handle of another type, yields a null handle rather than
            // a result code, because this entry returns a handle.
            const Buffer* storage = valueOf<Buffer>(storageOf);
            if (storage == nullptr) {
                return nullptr;
            }
            // The Buffer is built inside the factory lambda from the storage buffer with the
            // caller's index and size, so newHandle owns the construction.
            return newHandle<Buffer>([&] { return Buffer(*storage, index, size); });
        },
        .getCapacity =
            [](TamorHandle self, int32_t* out) {
                // Capacity has only a getter, while index and size below also have setters.
                return readValue<Buffer>(self, out, [](const Buffer& b) { return b.capacity(); });
            },
        .getIndex = field<&Buffer::index>,
        .setIndex =
            [](TamorHandle self, int32_t index) {
                // The new index is assigned to the field as given.
                return onObject<Buffer>(self, [index](Buffer& b) {
                    b.index = index;
                    return 0;
                });
            },
        .getSize = field<&Buffer::size>,
        .setSize =
            [](TamorHandle self, int32_t size) {
                // The new size is assigned to the field as given.
                return onObject<Buffer>(self, [size](Buffer& b) {
                    b.size = size;
                    return 0;
                });
            },
        .addressAt =
            [](TamorHandle self, int32_t i, uint8_t** out) {
                // The raw pointer from Buffer::addressAt is passed back through out.
                return readValue<Buffer>(self, out,
                                         [i](const Buffer& b) { return b.addressAt(i); });
            },
        .advance =
            [](TamorHandle self, int32_t n, int32_t* newIndex) {
                // This lambda takes a mutable Buffer because advance changes it; the index it
                // returns is written to newIndex.
                return readValue<Buffer>(self, newIndex, [n](Buffer& b) { return b.advance(n); });
            },
        .append = [](TamorHandle self, TamorHandle other, bool* appended) -> int32_t {
            // The source handle is checked before self, so a bad source gives kInvalidArgument no
            // matter what self is.
            const Buffer* source = valueOf<Buffer>(other);
            if (source == nullptr) {
                return ResultCode::kInvalidArgument;
            }
            // The bool from Buffer::append is written to appended.
            return readValue<Buffer>(self, appended,
                                     [source](Buffer& b) { return b.append(*source); });
        },
        .appendBytes = [](TamorHandle self, const uint8_t* array, int32_t length, int32_t from,
                          int32_t to) -> int32_t {
            // Only the array pair is checked here; from and to go to Buffer::append unchanged,
            // together with a span over the whole host array.
            if (!validArray(array, length)) {
                return ResultCode::kInvalidArgument;
            }
            return onObject<Buffer>(self, [&](Buffer& b) {
                b.append(std::span<const uint8_t>(array, static_cast<size_t>(length)), from, to);
                return 0;
            });
        },
        .copyTo = [](TamorHandle self, TamorHandle other, int32_t skip) -> int32_t {
            // The target must be a Buffer handle; skip is passed to copyTo unchanged.
            Buffer* target = valueOf<Buffer>(other);
            if (target == nullptr) {
                return ResultCode::kInvalidArgument;
            }
            return onObject<Buffer>(self, [&](Buffer& b) {
                b.copyTo(*target, skip);
                return 0;
            });
        },
        .create = [](int32_t size, const char* name, TamorHandle* out) -> int32_t {
            // Out is checked first, because the new handle is written through it inside guarded.
            if (out == nullptr) {
                return ResultCode::kInvalidArgument;
            }
            // Buffer::create receives the size and the converted name; the resulting handle is
            // stored in out and 0 is returned.
            return guarded([&] {
                *out = makeHandle<Buffer>([&] { return Buffer::create(size, nameArg(name)); });
                return 0;
            });
        },
        .destroy =
            [](TamorHandle self) {
                // This calls destroy on the Buffer but does not release the handle itself.
                return onObject<Buffer>(self, [](Buffer& b) {
                    b.destroy();
                    return 0;
                });
            },
        .failNextCreate =
            [](const char* name) {
                return guarded([name] {
                    Buffer::failNextCreate(nameArg(name));
                    return 0;
                });
            },
        .getByte = bufferGet<&Buffer::getByte>,
        .getFloat = bufferGet<&Buffer::getFloat>,
        .getInt = bufferGet<&Buffer::getInt>,
        .getIntBE = bufferGet<&Buffer::getIntBE>,
        .getLong = bufferGet<&Buffer::getLong>,
        .getLongBE = bufferGet<&Buffer::getLongBE>,
        .getShort = bufferGet<&Buffer::getShort>,
        .getShortBE = bufferGet<&Buffer::getShortBE>,
        .getUByte = bufferGet<&Buffer::getUByte>,
        .getUInt = bufferGet<&Buffer::getUInt>,
        .getUShort = bufferGet<&Buffer::getUShort>,
        .labelOf = [](const char* name) -> char* {
            // A null name gives a null string.
            if (name == nullptr) {
                return nullptr;
            }
            // This entry returns a string and has no result code, so any throw from labelOf or
            // newText is reported only as null.
            try {
                return newText(Buffer::labelOf(name));
            } catch (...) {
                return nullptr;
            }
        },
        .placeholder = []() { return newHandle<Buffer>([] { return Buffer::placeholder(); }); },
        .toByteArray =
            [](TamorHandle self, uint8_t* out, int32_t outLength) {
                // The result is the number of bytes copied, or an error. For example, a 5-byte
                // buffer with outLength 4 returns kInvalidArgument and copies nothing. An empty
                // buffer returns 0 even when out is null.
                return onObject<Buffer>(self, [&](const Buffer& b) -> int32_t {
                    const std::vector<uint8_t> bytes = b.toByteArray();
                    const auto count = static_cast<int32_t>(bytes.size());
                    if (count > 0 && (out == nullptr || outLength < count)) {
                        return ResultCode::kInvalidArgument;
                    }
                    // The copy runs only after the size check above; for an empty vector it writes
                    // nothing.
                    std::copy(bytes.begin(), bytes.end(), out);
                    return count;
                });
            },
        .wrap = [](const uint8_t* bytes, int32_t length) -> TamorHandle {
            // Invalid input gives a null handle, because this entry has no result code.
            if (!validArray(bytes, length)) {
                return nullptr;
            }
            // The host's memory cannot be kept alive by the library: the storage is a copy.
            return newHandle<Buffer>([&] {
                // std::max makes the allocation at least one byte, and () zero-fills it. With
                // length 0, a 1-byte array is allocated, copy_n copies nothing, and wrap receives
                // length 0.
                Buffer::Storage storage(new uint8_t[std::max(length, 1)]());
                std::copy_n(bytes, length, storage.get());
                return Buffer::wrap(std::move(storage), length);
            });
        },
    };
}

TamorSymbolsTamorError tamorErrorSymbols() noexcept {
    return {
        .type = typeEntry<TamorError>,
        .construct = [](int32_t code, const char* message, TamorHandle cause) -> TamorHandle {
            // A null cause means no cause. A non-null handle that is not a TamorError yields a
            // null handle instead of silently dropping the cause.
            const TamorError* causeError = valueOf<TamorError>(cause);
            if (cause != nullptr && causeError == nullptr) {
                return nullptr;
            }
            // std::make_exception_ptr stores a copy of the cause error, so the new error does not
            // depend on the cause handle staying alive.
            return newHandle<TamorError>([&] {
                return TamorError(
                    code, textArg(message),
                    causeError != nullptr ? std::make_exception_ptr(*causeError) : nullptr);
            });
        },
        .getCause =
            [](TamorHandle self, TamorHandle* out) {
                // Without a cause, out receives a null handle. Otherwise each call builds a new
                // TamorError handle from the stored exception_ptr through asTamorError.
                return readValue<TamorError>(self, out, [](const TamorError& e) -> TamorHandle {
                    if (!e.cause()) {
                        return nullptr;
                    }
                    return makeHandle<TamorError>([&] { return asTamorError(e.cause()); });
                });
            },
        .getCode =
            [](TamorHandle self, int32_t* out) {
                return readValue<TamorError>(self, out,
                                             [](const TamorError& e) { return e.code(); });
            },
        .getMessage = [](TamorHandle self) -> char* {
            // An invalid handle gives a null string; otherwise the message text goes through
            // newTextOrNull.
            const TamorError* error = valueOf<TamorError>(self);
            return error != nullptr ? newTextOrNull(error->message()) : nullptr;
        },
    };
}

TamorSymbolsBigEndian bigEndianSymbols() noexcept {
    // The 16-bit and 32-bit entries both use int32_t values; only the 64-bit pair uses int64_t.
    return {
        .read16 = readBigEndian<int32_t, read16>,
        .read32 = readBigEndian<int32_t, read32>,
        .read64 = readBigEndian<int64_t, read64>,
        .write16 = writeBigEndian<int32_t, write16>,
        .write32 = writeBigEndian<int32_t, write32>,
        .write64 = writeBigEndian<int64_t, write64>,
    };
}

}  // namespace tamor::symbols
