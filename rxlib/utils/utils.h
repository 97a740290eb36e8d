#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace tamor {

class Utils {
  public:
    // Folds sub-step results left to right: all 0 gives 0, exactly one nonzero code gives that
    // code, two or more nonzero codes give -1000 (even when equal).
    static int32_t decideResult(std::initializer_list<int32_t> codes) noexcept;

    template <class... Codes>
    static int32_t decideResult(int32_t first, Codes... rest) noexcept {
        return decideResult({first, static_cast<int32_t>(rest)...});
    }

    // Key length code: no key 0, 16 bytes 1, 32 bytes 2, any other length -1.
    static int32_t secretKeyLen(const uint8_t* key, std::size_t length) noexcept;
};

}  // namespace tamor
