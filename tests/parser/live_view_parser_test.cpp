/*
 * Checks LiveViewParser against hand-built frames and JPEGs. A frame opens with a 16-byte
 * directory of four big-endian 32-bit fields: JPEG offset, JPEG size, focal offset and focal size.
 * jpegPart and focalPart each validate one entry against the frame's length. readJpegSize walks
 * the JPEG's segments to the SOF0 header and reports failures as text through a callback. The
 * Buffer overloads of all three read only the window that starts at the buffer's index and spans
 * its size, and they count offsets from that index.
 */
#include "rxlib/parser/live_view_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rxlib/data/buffer.h"

namespace tamor {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low 32 bits big-endian, so a negative value wraps: -1 becomes FF FF FF FF. This is
// how the negative-offset and negative-size rows reach the parser.
void put32(Bytes& out, int64_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    out.insert(out.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

// A frame of `total` bytes whose directory holds the given entries.
Bytes frameWith(int64_t jpegOffset, int64_t jpegSize, int64_t focalOffset, int64_t focalSize,
                size_t total) {
    Bytes frame;
    put32(frame, jpegOffset);
    put32(frame, jpegSize);
    put32(frame, focalOffset);
    put32(frame, focalSize);
    frame.resize(total, 0x5A);
    return frame;
}

struct PartCase {
    const char* name;
    int64_t offset;
    int64_t size;
    size_t total;
    bool valid;
};

// Both entries get the same treatment; each case is run on the JPEG and on the focal entry.
TEST(LiveViewParserTest, DirectoryEntryTable) {
    // A part may start no earlier than byte 16 and must end at or before total. For example, 30 +
    // 10 = 40 fits a 40-byte frame and 30 + 11 = 41 does not. 16 + 2147483647 exceeds the int32
    // range, so it must be refused rather than wrap.
    const PartCase cases[] = {
        {"part right after the directory", 16, 10, 40, true},
        {"part ends at the frame end", 30, 10, 40, true},
        {"empty part at the frame end", 40, 0, 40, true},
        {"offset 15 overlaps the directory", 15, 10, 40, false},
        {"offset past the end", 41, 0, 40, false},
        {"part past the end", 30, 11, 40, false},
        {"negative size", 20, -1, 40, false},
        {"negative offset", -16, 4, 40, false},
        {"sum overflows 32 bits", 16, 2147483647, 40, false},
    };
    for (const auto& c : cases) {
        // The other entry is an empty part at offset 16, which is valid on its own, so only the
        // entry under test decides the outcome.
        const Bytes jpegEntry = frameWith(c.offset, c.size, 16, 0, c.total);
        const Bytes focalEntry = frameWith(16, 0, c.offset, c.size, c.total);
        const auto jpeg = LiveViewParser::jpegPart(jpegEntry);
        const auto focal = LiveViewParser::focalPart(focalEntry);
        for (const auto& part : {jpeg, focal}) {
            EXPECT_EQ(part.valid, c.valid) << c.name;
            // Offset and size come back as the directory's signed 32-bit values even when the part
            // is refused; for example, -16 is reported as -16.
            EXPECT_EQ(part.offset, static_cast<int32_t>(c.offset)) << c.name;
            EXPECT_EQ(part.size, static_cast<int32_t>(c.size)) << c.name;
        }
    }
}

TEST(LiveViewParserTest, FrameShorterThanTheDirectoryFailsBoth) {
    const Bytes full = frameWith(16, 0, 16, 0, 16);
    // Lengths 0 to 15 cannot hold the four fields. The 16-byte frame holding two empty parts at
    // offset 16 is the smallest frame that is accepted.
    for (size_t n = 0; n < 16; ++n) {
        const Bytes frame(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
        EXPECT_FALSE(LiveViewParser::jpegPart(frame).valid) << n;
        EXPECT_FALSE(LiveViewParser::focalPart(frame).valid) << n;
    }
    EXPECT_TRUE(LiveViewParser::jpegPart(full).valid);
}

TEST(LiveViewParserTest, BufferEntriesCountFromTheWindow) {
    const Bytes frame = frameWith(16, 4, 20, 6, 26);
    Buffer buffer = Buffer::create(64);
    buffer.append(Bytes(8, 0xEE), 0, 8);
    buffer.append(frame, 0, static_cast<int32_t>(frame.size()));
    // Eight bytes of 0xEE come before the frame, so index 8 marks its directory. jpeg.offset equal
    // to 16 shows that offsets count from the window, not from the storage.
    buffer.index = 8;
    buffer.size = static_cast<int32_t>(frame.size());
    const auto jpeg = LiveViewParser::jpegPart(buffer);
    const auto focal = LiveViewParser::focalPart(buffer);
    EXPECT_TRUE(jpeg.valid);
    EXPECT_EQ(jpeg.offset, 16);
    EXPECT_TRUE(focal.valid);
    EXPECT_EQ(focal.size, 6);
    buffer.size = 25;  // the focal part no longer fits the window
    EXPECT_FALSE(LiveViewParser::focalPart(buffer).valid);
}

// SOI, APP0 (length 16), SOF0 with height 0x01E0 and width 0x0280, SOS.
Bytes smallJpeg() {
    // The APP0 length 0x0010 counts its own two bytes, so 14 payload bytes follow. That puts the
    // SOF0 marker at position 20.
    Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    j.resize(j.size() + 14, 0x00);
    // This is a SOF0 segment of length 17, precision 8 and 3 components. The 9 fill bytes complete
    // the segment.
    j.insert(j.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03});
    j.resize(j.size() + 9, 0x11);
    j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 0xFF, 0xD9});
    return j;
}

struct JpegCase {
    const char* name;
    Bytes jpeg;
    bool valid;
    int32_t width;
    int32_t height;
    const char* report;  // nullptr: no report
};

std::vector<JpegCase> jpegCases() {
    const Bytes good = smallJpeg();
    const size_t sof = 20;  // position of the SOF0 marker
    std::vector<JpegCase> cases;
    cases.push_back({"baseline", good, true, 640, 480, nullptr});
    cases.push_back({"no SOI", Bytes(good.begin() + 2, good.end()), false, 0, 0,
                     "JPEG data error. SOI not found."});
    cases.push_back({"one byte", {0xFF}, false, 0, 0, "JPEG data error. SOI not found."});
    cases.push_back({"SOI only", {0xFF, 0xD8}, false, 0, 0, "JPEG data error. SOF0 not found."});
    // The width's low byte sits at sof + 8 = 28, after the marker at 20-21, length at 22-23,
    // precision at 24 and height at 25-26. So cuts of 3 to 28 bytes all stop short of a complete
    // SOF0.
    for (size_t cut = 3; cut <= sof + 8; ++cut) {
        // Every cut before the width's last byte: never read past the end.
        cases.push_back({"cut", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)),
                         false, 0, 0, "JPEG data error. SOF0 not found."});
    }
    Bytes progressive = good;
    progressive[sof + 1] = 0xC2;
    cases.push_back({"progressive", progressive, false, 0, 0, "JPEG data error. SOF0 not found."});
    Bytes sofInScan = progressive;
    // The inserted C0 follows a 00, not FF, so it is coded data inside the scan and must not be
    // taken as a frame header.
    sofInScan.insert(sofInScan.end() - 2, {0x00, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10});
    cases.push_back({"C0 in coded data after a progressive header", sofInScan, false, 0, 0,
                     "JPEG data error. SOF0 not found."});
    Bytes wide = good;
    // Width 32768 is refused without any report, while 32767 below is accepted.
    wide[sof + 7] = 0x80;
    wide[sof + 8] = 0x00;
    cases.push_back({"width 32768", wide, false, 0, 0, nullptr});
    Bytes widest = good;
    widest[sof + 7] = 0x7F;
    widest[sof + 8] = 0xFF;
    cases.push_back({"width 32767", widest, true, 32767, 480, nullptr});
    Bytes longSegment = good;
    longSegment[4] = 0xFF;  // APP0 length 0xFF10 runs past the end
    cases.push_back(
        {"segment past the end", longSegment, false, 0, 0, "JPEG data error. SOF0 not found."});
    return cases;
}

TEST(LiveViewParserTest, JpegSizeTable) {
    for (const auto& c : jpegCases()) {
        // A copy of exactly the case's size, so a read past it is caught by the sanitizer.
        std::vector<uint8_t> exact(c.jpeg);
        std::vector<std::string> reports;
        const auto size =
            LiveViewParser::readJpegSize(std::span<const uint8_t>(exact.data(), exact.size()),
                                         [&](const std::string& t) { reports.push_back(t); });
        // ASSERT ends the iteration when the outcome differs, so size is dereferenced only when it
        // holds a value.
        ASSERT_EQ(size.has_value(), c.valid) << c.name << " " << c.jpeg.size();
        if (c.valid) {
            EXPECT_EQ(size->width, c.width) << c.name;
            EXPECT_EQ(size->height, c.height) << c.name;
        }
        if (c.report != nullptr) {
            EXPECT_EQ(reports, std::vector<std::string>{c.report})
                << c.name << " " << c.jpeg.size();
        } else {
            EXPECT_TRUE(reports.empty()) << c.name;
        }
    }
}

TEST(LiveViewParserTest, JpegSizeReadsOnlyTheBufferWindow) {
    const Bytes jpeg = smallJpeg();
    Buffer buffer = Buffer::create(256);
    buffer.append(Bytes(16, 0), 0, 16);
    buffer.append(jpeg, 0, static_cast<int32_t>(jpeg.size()));
    // Sixteen zero bytes come before the JPEG, so reading starts at the SOI at index 16. No report
    // callback is passed here.
    buffer.index = 16;
    buffer.size = static_cast<int32_t>(jpeg.size());
    const auto size = LiveViewParser::readJpegSize(buffer, nullptr);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 640);
    buffer.size = 28;  // SOF0's width lies outside the window, though inside the storage
    EXPECT_FALSE(LiveViewParser::readJpegSize(buffer, nullptr).has_value());
}

}  // namespace
}  // namespace tamor
