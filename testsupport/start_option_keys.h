#pragma once

#include "rxlib/include/tamor/tamor_api.h"
#include "testsupport/stream_config.h"

namespace tamor::sim {

// The start option's keys for a camera that encrypts and authenticates with CONFIG's keys; they
// point into CONFIG, which must outlive the start.
inline void setStreamKeys(TamorStartOption& option, const StreamConfig& config) {
    option.secretKey = config.key.data();
    option.secretKeyLen = 1;
    option.iv = config.iv.data();
    option.authKey = config.authKey.data();
    option.authKeyLen = 1;
}

}  // namespace tamor::sim
