// The generic entries: release, type test, boxes of plain values and the unit value.
#include <cstdlib>

#include "rxlib/symbols/symbol_blocks.h"
#include "rxlib/symbols/symbol_object.h"

namespace tamor::symbols {

namespace {

// Unit has no state; the single static box in the unit entry stands for the unit value.
struct Unit {};

template <class T>
TamorHandle box(T value) noexcept {
    // Each call copies the value into a new handle of its own.
    return newHandle<T>([value] { return value; });
}

template <class T>
int32_t unbox(TamorHandle handle, T* out) noexcept {
    // The identity lambda leaves the type check and the write to out entirely to readValue.
    return readValue<T>(handle, out, [](T value) { return value; });
}

}  // namespace

TamorSymbolsGeneric genericSymbols() noexcept {
    return {
        .release = releaseHandle,
        .releaseString = [](char* text) { std::free(text); },
        .isInstance =
            [](TamorHandle handle, const TamorType* type) {
                // Type identity is compared by the address of the type entry. A null handle or
                // null type gives false instead of being dereferenced.
                return handle != nullptr && type != nullptr && handle->type == type;
            },
        .boxInt8 = box<int8_t>,
        .unboxInt8 = unbox<int8_t>,
        .boxUInt8 = box<uint8_t>,
        .unboxUInt8 = unbox<uint8_t>,
        .boxInt16 = box<int16_t>,
        .unboxInt16 = unbox<int16_t>,
        .boxUInt16 = box<uint16_t>,
        .unboxUInt16 = unbox<uint16_t>,
        .boxInt32 = box<int32_t>,
        .unboxInt32 = unbox<int32_t>,
        .boxUInt32 = box<uint32_t>,
        .unboxUInt32 = unbox<uint32_t>,
        .boxInt64 = box<int64_t>,
        .unboxInt64 = unbox<int64_t>,
        .boxUInt64 = box<uint64_t>,
        .unboxUInt64 = unbox<uint64_t>,
        .boxFloat = box<float>,
        .unboxFloat = unbox<float>,
        .boxDouble = box<double>,
        .unboxDouble = unbox<double>,
        .boxChar = box<char>,
        .unboxChar = unbox<char>,
        .boxBool = box<bool>,
        .unboxBool = unbox<bool>,
        .unit = []() -> TamorHandle {
            // The static box is built once, on the first call. Every later call returns the same
            // address, so all unit handles compare equal.
            static Boxed<Unit> unit(true);
            return &unit;
        },
    };
}

}  // namespace tamor::symbols
