/*
 * Splits a live-view frame into its JPEG and focal-frame parts by reading the 16-byte directory at
 * its head, and finds the picture size by walking the JPEG's marker segments up to its baseline
 * frame header. The Buffer overloads only turn the buffer into a span with bufferWindow and call
 * the span versions. An optional report callback learns why a JPEG was refused.
 */
#include "rxlib/parser/live_view_parser.h"

#include "rxlib/parser/buffer_window.h"

namespace tamor {

namespace {

constexpr uint8_t MARKER_SOF0 = 0xC0;
constexpr uint8_t MARKER_SOS = 0xDA;
constexpr uint8_t MARKER_EOI = 0xD9;

// Big-endian, with the unsigned bits reinterpreted: 00 00 01 00 gives 256 and FF FF FF FF gives
// -1. The caller makes sure four bytes lie at pos.
int32_t readInt32(std::span<const uint8_t> bytes, size_t pos) {
    const uint32_t value = (uint32_t{bytes[pos]} << 24) | (uint32_t{bytes[pos + 1]} << 16) |
                           (uint32_t{bytes[pos + 2]} << 8) | uint32_t{bytes[pos + 3]};
    return static_cast<int32_t>(value);
}

// Big-endian 16-bit value, 0..65535; the caller makes sure pos + 1 lies in the span.
int32_t read16(std::span<const uint8_t> bytes, size_t pos) {
    return (int32_t{bytes[pos]} << 8) | int32_t{bytes[pos + 1]};
}

LiveViewParser::Part entryAt(std::span<const uint8_t> frame, size_t at) {
    LiveViewParser::Part part;
    // Too short for both fields: the entry stays 0 and 0, not valid.
    if (frame.size() < at + 8) {
        return part;
    }
    part.offset = readInt32(frame, at);
    part.size = readInt32(frame, at + 4);
    const int64_t frameSize = static_cast<int64_t>(frame.size());
    // Summed in 64 bits so the check cannot wrap: offset 20 with size 0x7FFFFFF0 in a 100-byte
    // frame fails instead of overflowing.
    part.valid = part.offset >= LiveViewParser::DIRECTORY_SIZE && part.offset <= frameSize &&
                 part.size >= 0 && int64_t{part.offset} + part.size <= frameSize;
    return part;
}

void say(const LiveViewParser::Report& report, const std::string& text) {
    // An empty std::function would throw std::bad_function_call if called, so it is skipped.
    if (report) {
        report(text);
    }
}

}  // namespace

LiveViewParser::Part LiveViewParser::jpegPart(std::span<const uint8_t> frame) {
    return entryAt(frame, 0);
}

LiveViewParser::Part LiveViewParser::focalPart(std::span<const uint8_t> frame) {
    return entryAt(frame, 8);
}

LiveViewParser::Part LiveViewParser::jpegPart(const Buffer& frame) {
    return jpegPart(bufferWindow(frame));
}

LiveViewParser::Part LiveViewParser::focalPart(const Buffer& frame) {
    return focalPart(bufferWindow(frame));
}

std::optional<LiveViewParser::JpegSize> LiveViewParser::readJpegSize(std::span<const uint8_t> jpeg,
                                                                     const Report& report) {
    const size_t size = jpeg.size();
    if (size < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        say(report, "JPEG data error. SOI not found.");
        return std::nullopt;
    }
    // p stands on a segment's marker; the byte at p itself is not checked.
    size_t p = 2;
    // The marker byte at p + 1 must exist; the length bytes at p + 2 and p + 3 are checked before
    // they are read.
    while (p + 1 < size) {
        const uint8_t marker = jpeg[p + 1];
        if (marker == MARKER_SOF0) {
            // Length (2), precision (1), height (2), width (2) must all lie in the JPEG.
            if (p + 8 >= size) {
                break;
            }
            // Height lies at p + 5 and width at p + 7; with p = 2 that is bytes 7..8 for height
            // and 9..10 for width.
            const JpegSize found{read16(jpeg, p + 7), read16(jpeg, p + 5)};
            if (found.width > MAX_JPEG_WIDTH) {
                return std::nullopt;
            }
            return found;
        }
        // The frame header always precedes the first scan: past it lies coded data.
        if (marker == MARKER_SOS || marker == MARKER_EOI || p + 3 >= size) {
            break;
        }
        // The segment length counts its own two bytes but not the marker, so a length of 16 at p =
        // 2 moves p to 20.
        p += 2 + static_cast<size_t>(read16(jpeg, p + 2));
    }
    say(report, "JPEG data error. SOF0 not found.");
    return std::nullopt;
}

std::optional<LiveViewParser::JpegSize> LiveViewParser::readJpegSize(const Buffer& jpeg,
                                                                     const Report& report) {
    return readJpegSize(bufferWindow(jpeg), report);
}

}  // namespace tamor
