/*
 * Non-template helpers of the entry points: releasing handles, nullable host texts as optionals,
 * texts copied out to the host, and any caught exception as a TamorError.
 */
#include "rxlib/symbols/symbol_object.h"

#include "rxlib/data/result_code.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tamor::symbols {

void releaseHandle(TamorHandle handle) noexcept {
    // Null is ignored and shared objects stay alive; the rest are deleted through the virtual
    // destructor, which destroys the boxed value.
    if (handle != nullptr && !handle->shared) {
        delete handle;
    }
}

std::optional<std::string> textArg(const char* text) {
    // An owned copy that outlives the host's buffer; nameArg below only views the text, valid
    // while the host's is.
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

std::optional<std::string_view> nameArg(const char* text) noexcept {
    return text != nullptr ? std::optional<std::string_view>(text) : std::nullopt;
}

char* newText(std::string_view text) noexcept {
    // malloc, so that releaseString can free texts of any entry alike.
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    // Size plus one for the terminator, so "abc" takes 4 bytes; on failure null is returned.
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

char* newTextOrNull(const std::optional<std::string>& text) noexcept {
    return text ? newText(std::string_view(*text)) : nullptr;
}

TamorError asTamorError(const std::exception_ptr& failure) {
    if (!failure) {
        return TamorError(ResultCode::kInternal);
    }
    try {
        std::rethrow_exception(failure);
    } catch (const TamorError& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return TamorError(ResultCode::kOutOfMemory, ErrorUtils::describe(failure), failure);
    } catch (...) {
        return TamorError(ResultCode::kInternal, ErrorUtils::describe(failure), failure);
    }
}

}  // namespace tamor::symbols
