// Live-view cutting and the JPEG size reader on any frame.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "rxlib/parser/live_view_parser.h"

namespace {

// Invalid parts are skipped. A valid part must start at or past the directory and end inside the
// frame, and the size_t casts keep offset plus size from overflowing. The part's bytes are then
// read as a JPEG with a report callback that does nothing.
void checkPart(std::span<const uint8_t> frame, const tamor::LiveViewParser::Part& part) {
    if (!part.valid) {
        return;
    }
    if (part.offset < tamor::LiveViewParser::DIRECTORY_SIZE || part.size < 0 ||
        static_cast<size_t>(part.offset) + static_cast<size_t>(part.size) > frame.size()) {
        std::abort();
    }
    const auto bytes =
        frame.subspan(static_cast<size_t>(part.offset), static_cast<size_t>(part.size));
    (void)tamor::LiveViewParser::readJpegSize(bytes, [](const std::string&) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> frame(data, size);
    checkPart(frame, tamor::LiveViewParser::jpegPart(frame));
    checkPart(frame, tamor::LiveViewParser::focalPart(frame));
    // The whole frame is also read with a null report callback.
    const auto jpeg = tamor::LiveViewParser::readJpegSize(frame, nullptr);
    if (jpeg && (jpeg->width < 0 || jpeg->width > tamor::LiveViewParser::MAX_JPEG_WIDTH)) {
        std::abort();
    }
    return 0;
}
