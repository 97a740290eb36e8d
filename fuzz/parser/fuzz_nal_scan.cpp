// The NAL scanners and the frame classifier on any frame, in every framing.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rxlib/parser/h264_parser.h"

namespace {

// Each scanner must move forwards and stay inside the frame.
void walk(std::span<const uint8_t> frame, int32_t (*next)(std::span<const uint8_t>, int32_t)) {
    int32_t previous = 0;
    for (int32_t p = next(frame, 0); p != -1; p = next(frame, p)) {
        if (p <= previous || static_cast<size_t>(p) >= frame.size()) {
            std::abort();
        }
        previous = p;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> frame(data, size);
    walk(frame, tamor::H264Parser::nextNAL_BSF);
    walk(frame, tamor::H264Parser::nextNAL_FF);
    for (int32_t format : {1, 2, 3, 4}) {
        const auto type = tamor::H264Parser::getFrameType(frame, format);
        if (static_cast<int32_t>(type) < 0 || static_cast<int32_t>(type) > 3) {
            std::abort();
        }
        (void)tamor::H264Parser::getSps(frame, format);
    }
    return 0;
}
