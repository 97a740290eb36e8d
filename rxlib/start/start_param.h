#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rxlib/start/analyser_start_param.h"
#include "rxlib/start/tamor_start_option.h"

namespace tamor {

// The connection parameters of one stream start. Made by the C entry, the Java binding and the
// switch of connection; never changed afterwards, so it is shared as StartParamRef.
struct StartParam {
    static constexpr int32_t UNICAST = 1;
    static constexpr int32_t MULTICAST = 2;
    static constexpr int32_t USB = 3;

    int32_t connectType = 0;                 // 1 unicast UDP, 2 multicast UDP, 3 USB
    int32_t group = 0;                       // multicast group 1 to 5 (connect type 2 only)
    std::optional<std::string> bindAddress;  // none = any local address
    // Unicast: the camera's source address (required). Multicast: the group address (none =
    // the group's default). USB: not used.
    std::optional<std::string> address;
    TamorStartOption option;

    // What an analyser's start reads; its key spans point into this record's option.
    AnalyserStartParam analyserParam() const;
};

using StartParamRef = std::shared_ptr<const StartParam>;

}  // namespace tamor
