#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "rxlib/start/start_param.h"

namespace tamor {

class Logger;

// Fills in default ports and multicast group addresses after validation.
class DefaultParameter {
  public:
    struct Port {
        int32_t video;
        int32_t audio;
        int32_t meta;
    };

    static constexpr Port unicastPort{55001, 55003, 55005};
    // Group g (1 to 5): the unicast ports plus 10 * g.
    static constexpr std::array<Port, 5> multicastPorts{{{55011, 55013, 55015},
                                                         {55021, 55023, 55025},
                                                         {55031, 55033, 55035},
                                                         {55041, 55043, 55045},
                                                         {55051, 55053, 55055}}};
    static const std::array<std::string, 5> groupAddresses;

    // param itself when it has an address and three non-zero ports; otherwise a new record.
    // USB streams get ports 0, 0, 0. Expects a validated param (group 1 to 5 for multicast).
    static StartParamRef applyDefaultParameter(const StartParamRef& param, Logger* logger);
};

}  // namespace tamor
