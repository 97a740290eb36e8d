// What a finished PTP/IP connection sequence means for the host: the result of Connect, the
// code left in ConnectionInfo::Result, and whether the camera's identity is written back.
#pragma once

#include <cstdint>
#include <optional>

#include "adaptor_common/MdError.h"

struct ConnectOutcome {
    qalo_mandek::MdError result;
    std::optional<int32_t> connectionResult;  // nullopt: Result keeps the host's value
    bool writeBack;
};

ConnectOutcome connectOutcomeOf(int clientResult);
