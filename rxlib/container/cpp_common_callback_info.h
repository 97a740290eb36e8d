#pragma once

#include <cstdint>
#include <optional>

#include "rxlib/include/tamor/tamor_api.h"

namespace tamor {

// Copy of the C common entry: user data and onLostReceiving.
struct CppCommonCallbackInfo {
    void* userData = nullptr;
    TamorOnLostReceiving onLostReceiving = nullptr;

    // None when the entry has no table; throws TamorError -7 when the table's entry 0 is null.
    static std::optional<CppCommonCallbackInfo> from(const ::TamorCallback& entry);
};

}  // namespace tamor
