#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "rxlib/data/buffer.h"

namespace tamor {

// Reads a live-view frame: a 16-byte directory of four big-endian signed 32-bit integers (JPEG
// offset, JPEG size, focal-frame offset, focal-frame size; offsets from the frame's first byte)
// followed by the parts. Also reads the picture size from the JPEG part's baseline frame header.
// Nothing is kept between calls and nothing outside the given bytes is read.
class LiveViewParser {
  public:
    static constexpr int32_t DIRECTORY_SIZE = 16;
    // Widths from this value on are refused.
    static constexpr int32_t MAX_JPEG_WIDTH = 32767;

    // One directory entry. valid: offset >= 16, offset <= frame size, size >= 0 and
    // offset + size <= frame size. An entry that the frame does not hold reads as 0.
    struct Part {
        int32_t offset = 0;
        int32_t size = 0;
        bool valid = false;
    };
    struct JpegSize {
        int32_t width = 0;
        int32_t height = 0;
    };
    // Receives the reason a JPEG was refused; may be empty.
    using Report = std::function<void(const std::string&)>;

    static Part jpegPart(std::span<const uint8_t> frame);
    static Part focalPart(std::span<const uint8_t> frame);
    // Over a buffer's window (cut to its storage); offsets count from the window's start.
    static Part jpegPart(const Buffer& frame);
    static Part focalPart(const Buffer& frame);

    // Walks the JPEG's marker segments from the one after SOI to the first SOF0 and gives its
    // width and height. Reports "JPEG data error. SOI not found." or "JPEG data error. SOF0 not
    // found." (also when the walk reaches a scan, the end of the image or the end of the bytes
    // first, as in a progressive JPEG); a width above 32767 is refused without a report.
    static std::optional<JpegSize> readJpegSize(std::span<const uint8_t> jpeg,
                                                const Report& report);
    static std::optional<JpegSize> readJpegSize(const Buffer& jpeg, const Report& report);
};

}  // namespace tamor
