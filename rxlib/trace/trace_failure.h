#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tamor {

// Why an operation of the trace analysis gave no value. The analysis never throws across its
// public interface and never ends the process: each operation that can fail returns a
// TraceResult holding either its value or one of these.
enum class TraceFailureKind : int32_t {
    NoSuchElement = 1,    // a look-up by key found nothing
    InvalidArgument = 2,  // a value outside what the operation accepts
    IndexOutOfRange = 3,  // a read outside a byte array
    Format = 4,           // a trace file that does not hold what its header announces
    Io = 5,               // the platform file refused
    OutOfMemory = 6,
};

std::string_view traceFailureKindName(TraceFailureKind kind) noexcept;

struct TraceFailure {
    TraceFailureKind kind;
    std::string message;
};

// The messages of look-ups that found nothing.
inline constexpr std::string_view ARRAY_NO_MATCH =
    "Array contains no element matching the predicate.";
inline constexpr std::string_view LIST_NO_MATCH =
    "List contains no element matching the predicate.";
inline constexpr std::string_view COLLECTION_NO_MATCH =
    "Collection contains no element matching the predicate.";

// The value of an operation, or the failure that kept it from one.
template <typename T>
class TraceResult {
  public:
    TraceResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
    TraceResult(TraceFailure failure)                                           // NOLINT
        : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Only when ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    // Only when !ok().
    const TraceFailure& failure() const { return std::get<1>(state_); }

  private:
    std::variant<T, TraceFailure> state_;
};

}  // namespace tamor
