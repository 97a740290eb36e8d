/*
 * Turns a caught failure into a log line and a result code. handleError first ends the workers
 * registered on the calling thread and swallows any failure from that, then logs describe's text
 * at error level when a logger is given and is not off, and returns codeOf's mapping. describe and
 * codeOf each rethrow the exception_ptr inside a try, so the catch clause matched picks the case
 * by the exception's dynamic type.
 */
#include "rxlib/utils/error_utils.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/utils/log_sink.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

namespace {

// __cxa_demangle returns a malloc'd buffer, so the unique_ptr frees it with std::free; when
// demangling fails (status nonzero or null result) the raw mangled name is returned instead.
std::string demangle(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name != nullptr ? std::string(name.get()) : std::string(type.name());
}

int32_t codeOf(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        // bad_alloc is matched before the TamorError and catch-all cases.
        return ResultCode::kOutOfMemory;
    } catch (const TamorError& e) {
        // A non-negative code (a short read count) is still a failure.
        return e.code() < 0 ? e.code() : ResultCode::kInternal;
    } catch (...) {
        return ResultCode::kInternal;
    }
}

}  // namespace

std::string ErrorUtils::describe(const std::exception_ptr& failure) {
    if (!failure) {
        return "unknown failure";
    }
    try {
        std::rethrow_exception(failure);
    } catch (const TamorError& e) {
        std::string text = demangle(typeid(e));
        if (e.message()) {
            text += ": " + *e.message();
        }
        return text;
    } catch (const std::exception& e) {
        return demangle(typeid(e)) + ": " + e.what();
    } catch (...) {
        // For an exception that is not a std::exception, the type comes from the exception being
        // handled, and the ABI may give null.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type != nullptr ? demangle(*type) : "unknown failure";
    }
}

int32_t ErrorUtils::handleError(const std::exception_ptr& failure, LogSink* logger) noexcept {
    try {
        WorkerUtils::endWorkersRegisteredHere();
    } catch (...) {  // ending the workers must not hide the original failure
    }
    if (logger != nullptr && logger->sinkLevel() != kLogOff) {
        logTo(*logger, kLogError, 'E', [&] { return describe(failure); });
    }
    // A null exception_ptr gives the internal code without being rethrown, because rethrowing a
    // null pointer is undefined.
    return failure ? codeOf(failure) : ResultCode::kInternal;
}

}  // namespace tamor
