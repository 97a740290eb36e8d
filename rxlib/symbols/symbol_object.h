#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/include/tamor/tamor_symbols.h"
#include "rxlib/utils/error_utils.h"

// A type descriptor of the export table; only its address means anything.
struct TamorType {};

// What a TamorHandle points to. Shared objects (the singleton, enumeration entries, the unit
// value) are static and survive every release.
struct TamorObject {
    TamorObject(const TamorType& type, bool shared) noexcept : type(&type), shared(shared) {}
    TamorObject(const TamorObject&) = delete;
    TamorObject& operator=(const TamorObject&) = delete;
    virtual ~TamorObject() = default;

    const TamorType* const type;
    const bool shared;
};

namespace tamor::symbols {

// One descriptor per held C++ type. Not const, so no two descriptors can be merged.
template <class T>
inline TamorType typeOf{};

template <class T>
const TamorType* typeEntry() noexcept {
    return &typeOf<T>;
}

template <class T>
struct Boxed final : TamorObject {
    template <class... A>
    explicit Boxed(bool shared, A&&... args)
        : TamorObject(typeOf<T>, shared), value(std::forward<A>(args)...) {}

    T value;
};

// A new handle holding what make returns; throws what make or the allocation throws.
template <class T, class Make>
TamorHandle makeHandle(Make&& make) {
    return new Boxed<T>(false, std::forward<Make>(make)());
}

// As makeHandle, null on failure.
template <class T, class Make>
TamorHandle newHandle(Make&& make) noexcept {
    try {
        return makeHandle<T>(std::forward<Make>(make));
    } catch (...) {
        return nullptr;
    }
}

// The T that a handle holds, or null when the handle is null or holds another type.
template <class T>
T* valueOf(TamorHandle handle) noexcept {
    if (handle == nullptr || handle->type != &typeOf<T>) {
        return nullptr;
    }
    return &static_cast<Boxed<T>*>(handle)->value;
}

void releaseHandle(TamorHandle handle) noexcept;

// Runs op inside the error boundary: its result, or the failure's result code.
template <class Op>
int32_t guarded(Op&& op) noexcept {
    try {
        return std::forward<Op>(op)();
    } catch (...) {
        return ErrorUtils::handleError(std::current_exception(), nullptr);
    }
}

// Writes read(object) through out: 0, -7 for a handle of another type or a null out, or the
// failure's code.
template <class T, class V, class Read>
int32_t readValue(TamorHandle self, V* out, Read&& read) noexcept {
    T* object = valueOf<T>(self);
    if (object == nullptr || out == nullptr) {
        return ResultCode::kInvalidArgument;
    }
    return guarded([&] {
        *out = read(*object);
        return 0;
    });
}

template <class>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
    using Class = C;
    using Value = V;
};

// The getter entry of one field of a record.
template <auto Member>
int32_t field(TamorHandle self, typename MemberOf<decltype(Member)>::Value* out) noexcept {
    return readValue<typename MemberOf<decltype(Member)>::Class>(
        self, out, [](const auto& record) { return record.*Member; });
}

// Runs op on the T of self inside the error boundary; -7 for a handle of another type.
template <class T, class Op>
int32_t onObject(TamorHandle self, Op&& op) noexcept {
    T* object = valueOf<T>(self);
    if (object == nullptr) {
        return ResultCode::kInvalidArgument;
    }
    return guarded([&] { return std::forward<Op>(op)(*object); });
}

// A host array argument: a non-negative length, and an address unless the length is 0.
inline bool validArray(const void* array, int32_t length) noexcept {
    return length >= 0 && (array != nullptr || length == 0);
}

std::optional<std::string> textArg(const char* text);
std::optional<std::string_view> nameArg(const char* text) noexcept;

// A copy for the host, released with generic.releaseString; null when out of memory.
char* newText(std::string_view text) noexcept;
char* newTextOrNull(const std::optional<std::string>& text) noexcept;

// Any failure as a TamorError: itself, or one carrying the error handler's code and a
// description.
TamorError asTamorError(const std::exception_ptr& failure);

}  // namespace tamor::symbols
