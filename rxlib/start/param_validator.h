#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rxlib/start/start_param.h"

namespace tamor {

class Logger;

// Checks start parameters before a stream starts. Each failed check writes one warning
// "Invalid argument: ..." through the logger (when there is one and its level allows) and
// returns false; the caller turns that into -7.
class ParamValidator {
  public:
    using Bytes = std::optional<std::vector<uint8_t>>;

    static bool validateParam(const StartParam& param, Logger* logger);
    // name is "video", "audio" or "meta"; -1 (no receiver) is refused for video only.
    static bool validatePort(int32_t port, std::string_view name, Logger* logger);
    static bool validateSecretKeyLen(int32_t code, Logger* logger);
    static bool validateSecretKey(std::optional<int32_t> code, const Bytes& key, Logger* logger);
    static bool validateIV(const Bytes& iv, Logger* logger);
    static bool validateAuthKeyLen(int32_t code, Logger* logger);
    static bool validateAuthKey(std::optional<int32_t> code, const Bytes& key, Logger* logger);
    // Four dot-separated decimal parts of 0 to 255 (one leading sign and leading zeros allowed).
    static bool validateIpAddressV4(std::string_view text);
};

}  // namespace tamor
