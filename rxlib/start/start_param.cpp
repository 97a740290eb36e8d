/*
 * Projects a start parameter onto the analyser's start record. Ports and addresses are copied, and
 * the key, authentication key and IV are exposed as spans borrowed from this record's option.
 */
#include "rxlib/start/start_param.h"

namespace tamor {

namespace {

// An absent vector gives an empty span, which the analyser reads as "none".
std::span<const uint8_t> spanOf(const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? std::span<const uint8_t>(*bytes) : std::span<const uint8_t>();
}

}  // namespace

// The spans point into option's vectors, so this StartParam must outlive any use of the returned
// record.
AnalyserStartParam StartParam::analyserParam() const {
    AnalyserStartParam p;
    p.connectType = connectType;
    p.group = group;
    p.bindAddress = bindAddress;
    p.address = address;
    p.videoPort = option.videoPort;
    p.audioPort = option.audioPort;
    p.metaPort = option.metaPort;
    p.secretKey = spanOf(option.secretKey);
    p.authKey = spanOf(option.authKey);
    p.iv = spanOf(option.iv);
    return p;
}

}  // namespace tamor
