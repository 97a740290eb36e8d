/*
 * Packs and unpacks the 16-bit packet-spec parameter and holds the one shared NONE pointer.
 */
#include "rxlib/trace/trace_spec_info.h"

#include <algorithm>

namespace tamor {

const std::shared_ptr<const TraceSpecInfo>& TraceSpecInfo::none() {
    // Aliases the constant: never freed, never written.
    static const std::shared_ptr<const TraceSpecInfo> shared(std::shared_ptr<void>(), &NONE);
    return shared;
}

int32_t TraceSpecInfo::pack(int32_t mediaKind) const noexcept {
    int32_t code = 0;
    if (mediaKind == 1) {
        // e.g. video format 2 packs as code 3, which unpack returns as format 3.
        code = format + 1;
    } else if (mediaKind == 2) {
        // The audio packet type is read as an unsigned byte.
        code = static_cast<uint8_t>(format) + 1;
    }
    // A negative parity packs as 0, and 40 packs as 31.
    const int32_t parityField = std::clamp(parity, 0, PARITY_LIMIT);
    return (code & 7) | parityField << 3 | (cryptAlgo & 7) << 8 | (keyLength & 3) << 11 |
           (auth & 1) << 13;
}

TraceSpecInfo TraceSpecInfo::unpack(int32_t p16, int32_t mediaKind) noexcept {
    TraceSpecInfo spec;
    spec.format = p16 & 7;
    // Only the masked bits come back, e.g. a cryptAlgo of -1 packs as 7 and reads back as 7.
    spec.parity = (p16 >> 3) & 31;
    spec.cryptAlgo = (p16 >> 8) & 7;
    spec.keyLength = (p16 >> 11) & 3;
    spec.auth = (p16 >> 13) & 1;
    spec.videoFormat = mediaKind == 1 ? spec.format : -1;
    return spec;
}

}  // namespace tamor
