#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "rxlib/data/result_code.h"
#include "rxlib/symbols/symbol_object.h"
#include "rxlib/trace/packet_trace_info.h"
#include "rxlib/trace/trace_failure.h"
#include "rxlib/trace/trace_file_info.h"
#include "rxlib/trace/trace_spec_info.h"

// What the trace-analysis blocks of the export table share: the held types, failures handed
// to the host, instants as nanoseconds and the accessor templates over shared objects.
namespace tamor::symbols {

using SpecRef = std::shared_ptr<const TraceSpecInfo>;

// The code of a failure of the trace analysis.
int32_t traceFailureCode(TraceFailureKind kind) noexcept;

// The failure as a TamorError, thrown to the entry's boundary.
[[noreturn]] void throwFailure(const TraceFailure& failure);

// The value of a result, or its failure thrown.
template <class T>
T valueOrThrow(TraceResult<T>&& result) {
    if (!result.ok()) {
        throwFailure(result.failure());
    }
    return std::move(result).value();
}

// Runs op (returning the entry's result) inside the error boundary; a failure becomes its code
// and is handed to onError (may be null) as a lent TamorError handle.
int32_t reportingFailures(TamorSymbolsFailureCallback onError, void* userData,
                          const std::function<int32_t()>& op) noexcept;

// Throws the invalid-argument failure when the condition does not hold.
void require(bool condition, const char* what);

inline int64_t instantNanos(TraceInstant instant) noexcept {
    return instant.time_since_epoch().count();
}
inline TraceInstant instantOf(int64_t nanos) noexcept {
    return TraceInstant(std::chrono::nanoseconds(nanos));
}

TamorHandle specHandle(const SpecRef& spec) noexcept;
// The packet spec of a handle: null for NONE, else a TraceSpecInfo handle; nullopt for another
// type.
std::optional<SpecRef> specArg(TamorHandle handle) noexcept;

// An FEC outcome given by the host: one of the three texts, or none for null.
std::optional<std::optional<std::string_view>> outcomeArg(const char* text) noexcept;

// Getter and setter entries of a field of an object held by shared pointer.
template <auto Member>
int32_t sharedField(TamorHandle self, typename MemberOf<decltype(Member)>::Value* out) noexcept {
    using Class = typename MemberOf<decltype(Member)>::Class;
    return readValue<std::shared_ptr<Class>>(
        self, out, [](const std::shared_ptr<Class>& object) { return (*object).*Member; });
}

template <auto Member>
int32_t setSharedField(TamorHandle self,
                       typename MemberOf<decltype(Member)>::Value value) noexcept {
    using Class = typename MemberOf<decltype(Member)>::Class;
    return onObject<std::shared_ptr<Class>>(self, [&](std::shared_ptr<Class>& object) {
        (*object).*Member = value;
        return 0;
    });
}

template <auto Member>
int32_t instantField(TamorHandle self, int64_t* out) noexcept {
    using Class = typename MemberOf<decltype(Member)>::Class;
    return readValue<std::shared_ptr<Class>>(self, out, [](const std::shared_ptr<Class>& object) {
        return instantNanos((*object).*Member);
    });
}

template <auto Member>
int32_t setInstantField(TamorHandle self, int64_t nanos) noexcept {
    using Class = typename MemberOf<decltype(Member)>::Class;
    return onObject<std::shared_ptr<Class>>(self, [&](std::shared_ptr<Class>& object) {
        (*object).*Member = instantOf(nanos);
        return 0;
    });
}

template <auto Member>
int32_t specField(TamorHandle self, TamorHandle* out) noexcept {
    using Class = typename MemberOf<decltype(Member)>::Class;
    if (out == nullptr) {
        return ResultCode::kInvalidArgument;
    }
    return onObject<std::shared_ptr<Class>>(self, [&](std::shared_ptr<Class>& object) -> int32_t {
        TamorHandle spec = specHandle((*object).*Member);
        if (spec == nullptr) {
            return ResultCode::kOutOfMemory;
        }
        *out = spec;
        return 0;
    });
}

template <auto Member>
int32_t setSpecField(TamorHandle self, TamorHandle spec) noexcept {
    using Class = typename MemberOf<decltype(Member)>::Class;
    const std::optional<SpecRef> value = specArg(spec);
    if (!value) {
        return ResultCode::kInvalidArgument;
    }
    return onObject<std::shared_ptr<Class>>(self, [&](std::shared_ptr<Class>& object) {
        (*object).*Member = *value ? *value : TraceSpecInfo::none();
        return 0;
    });
}

template <auto Member>
char* outcomeField(TamorHandle self) noexcept {
    using Class = typename MemberOf<decltype(Member)>::Class;
    auto* object = valueOf<std::shared_ptr<Class>>(self);
    if (object == nullptr || !((**object).*Member)) {
        return nullptr;
    }
    return newText(*((**object).*Member));
}

template <auto Member>
int32_t setOutcomeField(TamorHandle self, const char* text) noexcept {
    using Class = typename MemberOf<decltype(Member)>::Class;
    const auto outcome = outcomeArg(text);
    if (!outcome) {
        return ResultCode::kInvalidArgument;
    }
    return onObject<std::shared_ptr<Class>>(self, [&](std::shared_ptr<Class>& object) {
        (*object).*Member = *outcome;
        return 0;
    });
}

}  // namespace tamor::symbols
