#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tamor {

class Utf8Text {
  public:
    // The bytes up to the first zero byte as UTF-8, each malformed sequence (its maximal valid
    // prefix) replaced by U+FFFD, so the readers always see valid text.
    static std::string decode(std::span<const uint8_t> bytes);
};

}  // namespace tamor
