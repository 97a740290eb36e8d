/*
 * Copies a C common entry's user data and lost-receiving function: an entry without a table gives
 * no copy, and a table without that function is refused with -7.
 */
#include "rxlib/container/cpp_common_callback_info.h"

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"

namespace tamor {

std::optional<CppCommonCallbackInfo> CppCommonCallbackInfo::from(const ::TamorCallback& entry) {
    const auto* table = static_cast<const TamorCommonCallbackTable*>(entry.callback);
    if (table == nullptr) {
        return std::nullopt;
    }
    if (table->onLostReceiving == nullptr) {
        throw TamorError(ResultCode::kInvalidArgument);
    }
    return CppCommonCallbackInfo{entry.userData, table->onLostReceiving};
}

}  // namespace tamor
