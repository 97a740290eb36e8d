/*
 * Small helpers that fold several sub-step result codes into one and classify a key's length.
 */
#include "rxlib/utils/utils.h"

#include "rxlib/data/result_code.h"

namespace tamor {

int32_t Utils::decideResult(std::initializer_list<int32_t> codes) noexcept {
    auto it = codes.begin();
    if (it == codes.end()) {
        return 0;
    }
    int32_t result = *it;
    for (++it; it != codes.end(); ++it) {
        // Trace: {0, -6, 0} keeps -6, and {-6, -6} becomes kSeveralFailures at the second code.
        if (result == 0) {
            result = *it;
        } else if (*it != 0) {
            result = ResultCode::kSeveralFailures;
        }
    }
    return result;
}

int32_t Utils::secretKeyLen(const uint8_t* key, std::size_t length) noexcept {
    // A null key gives 0 whatever length is passed.
    if (key == nullptr) {
        return 0;
    }
    switch (length) {
        case 16:
            return 1;
        case 32:
            return 2;
        default:
            return -1;
    }
}

}  // namespace tamor
