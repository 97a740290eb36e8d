#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/header_fields.h"

namespace tamor::test {

// Where a simulated stream's sequence numbers start (StreamConfig::firstSeq), over the whole
// byte of the rollover count. The receiver reads the count signed, so from 128 on the full
// sequence numbers are negative, and the step from 127 to 128 (-128) is one packet on, as is
// the step from 255 (-1) to 0. The two crossings come `before` packets into the stream.
struct RolloverStart {
    std::string name;
    int64_t firstSeq;
};

inline std::vector<RolloverStart> rolloverStarts(int64_t before) {
    constexpr int64_t R = sim::kSeqRollover;
    return {
        {"rollover count 0", 0},         {"rollover count 127, then 128 (-128)", 128 * R - before},
        {"rollover count 128", 128 * R}, {"rollover count 200", 200 * R},
        {"rollover count 255", 255 * R}, {"rollover count 255, then 0", 256 * R - before},
    };
}

}  // namespace tamor::test
