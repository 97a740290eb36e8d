/*
 * Non-template helpers of the trace entries: trace failures mapped to result codes and thrown as
 * TamorError, the boundary that hands failures to the host, argument checks, and packet specs and
 * FEC outcome texts converted between host and stored form.
 */
#include "rxlib/symbols/trace_symbol_support.h"

#include "rxlib/data/result_code.h"

#include <new>

namespace tamor::symbols {

int32_t traceFailureCode(TraceFailureKind kind) noexcept {
    switch (kind) {
        case TraceFailureKind::InvalidArgument:
            return ResultCode::kInvalidArgument;
        case TraceFailureKind::OutOfMemory:
            return ResultCode::kOutOfMemory;
        default:
            return ResultCode::kInternal;
    }
}

void throwFailure(const TraceFailure& failure) {
    // An empty message is replaced by the kind's name.
    const std::string message =
        failure.message.empty() ? std::string(traceFailureKindName(failure.kind)) : failure.message;
    throw TamorError(traceFailureCode(failure.kind), message);
}

int32_t reportingFailures(TamorSymbolsFailureCallback onError, void* userData,
                          const std::function<int32_t()>& op) noexcept {
    try {
        return op();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        int32_t code = ResultCode::kInternal;
        TamorHandle error = nullptr;
        // Building the error may itself fail; then onError gets a null handle and the code is out
        // of memory or internal.
        try {
            TamorError asError = asTamorError(failure);
            code = asError.code();
            error = makeHandle<TamorError>([&] { return std::move(asError); });
        } catch (const std::bad_alloc&) {
            code = ResultCode::kOutOfMemory;
        } catch (...) {
        }
        if (onError != nullptr) {
            // The handle is only lent: it is released right after onError returns, so the host
            // must copy what it needs during the call.
            onError(userData, error);
        }
        releaseHandle(error);
        return code;
    }
}

void require(bool condition, const char* what) {
    if (!condition) {
        throw TamorError(ResultCode::kInvalidArgument, std::string("Invalid argument: ") + what);
    }
}

TamorHandle specHandle(const SpecRef& spec) noexcept {
    // One static shared box serves every empty or NONE spec, so releasing it does nothing; other
    // specs get a new handle sharing the spec.
    static Boxed<SpecRef> none(true, TraceSpecInfo::none());
    if (!spec || spec.get() == TraceSpecInfo::none().get()) {
        return &none;
    }
    return newHandle<SpecRef>([&] { return spec; });
}

std::optional<SpecRef> specArg(TamorHandle handle) noexcept {
    if (handle == nullptr) {
        return SpecRef();
    }
    const SpecRef* spec = valueOf<SpecRef>(handle);
    if (spec == nullptr) {
        return std::nullopt;
    }
    return *spec;
}

std::optional<std::optional<std::string_view>> outcomeArg(const char* text) noexcept {
    if (text == nullptr) {
        return std::optional<std::string_view>();
    }
    // The returned view is the constant's, not the host's buffer, so it stays valid after the
    // call; any other text gives nullopt.
    for (const std::string_view outcome : {FEC_RECOVERED, FEC_RECOVERED_FAILED, FEC_CANT_RECOVER}) {
        if (outcome == text) {
            return std::optional<std::string_view>(outcome);
        }
    }
    return std::nullopt;
}

}  // namespace tamor::symbols
