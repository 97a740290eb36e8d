/*
 * Tests H264Parser on several tasks: classifying an access unit by its first slice NAL header,
 * stepping between NAL units in start-code (BSF) and length-prefixed (FF) framing, and reading
 * width, height, frame rate, time scale and profile from an SPS. SPS inputs come from the
 * SpsFields builder, and each is tried in both framings. Most cases change one field of a
 * 1920x1080 baseline stream. The cases cover cropping in each chroma format, interlaced heights,
 * VUI timing, skipped scaling lists and POC cycles, and sizes or codes that must be refused as too
 * large or overflowing.
 */
#include "rxlib/parser/h264_parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/parser/sps_builder.h"

namespace tamor {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Crop;
using test::SpsFields;
using test::Timing;

// Format numbers passed to the parser: 1 selects 00 00 00 01 start codes, and 2 selects 4-byte
// big-endian length prefixes.
constexpr int32_t FORMAT_START_CODES = 1;
constexpr int32_t FORMAT_LENGTHS = 2;

struct FrameTypeCase {
    const char* name;
    Bytes frame;
    int32_t format;
    FrameType expected;
};

TEST(H264ParserTest, FrameTypeTable) {
    // 0x25 is nal_ref_idc 1 with type 5. 0x65 has the same type with nal_ref_idc 3 and must give
    // None, so the result depends on nal_ref_idc as well as type. 0x21 (idc 1, type 1) is
    // Reference and 0x01 (idc 0, type 1) is NonReference. A length that runs past the frame, or
    // reads negative as 0x80000009 does, gives None even though a slice header appears later in
    // the bytes.
    const FrameTypeCase cases[] = {
        {"IDR, nal_ref_idc 1", {0, 0, 0, 1, 0x25, 0x88, 0x80}, 1, FrameType::Idr},
        {"IDR, nal_ref_idc 3 is not recognised",
         {0, 0, 0, 1, 0x65, 0x88, 0x80},
         1,
         FrameType::None},
        {"format 4 uses start codes", {0, 0, 0, 1, 0x21, 0x9A, 0x00}, 4, FrameType::Reference},
        {"non-reference slice", {0, 0, 0, 1, 0x01, 0x9E, 0x00}, 1, FrameType::NonReference},
        {"first slice decides, after delimiter and SPS",
         {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x42,
          0, 0, 0, 1, 0x01, 0x9E, 0, 0, 0, 1, 0x25, 0x88},
         1,
         FrameType::NonReference},
        // 00 00 00 05 | 09 + 4 bytes | 00 00 00 02 | 21 + 1 byte: second header at 13.
        {"lengths: second unit",
         {0, 0, 0, 5, 0x09, 1, 2, 3, 4, 0, 0, 0, 2, 0x21, 0x00},
         FORMAT_LENGTHS,
         FrameType::Reference},
        {"three-byte start code is not recognised",
         {0, 0, 1, 0x25, 0x88, 0x80, 0x00},
         1,
         FrameType::None},
        {"start code too close to the end", {0x11, 0, 0, 0, 1}, 1, FrameType::None},
        {"lengths: frame of 4 bytes", {0, 0, 0, 1}, FORMAT_LENGTHS, FrameType::None},
        {"lengths: first header is the last byte",
         {0, 0, 0, 1, 0x25},
         FORMAT_LENGTHS,
         FrameType::Idr},
        {"lengths: length past the end",
         {0, 0, 0, 9, 0x09, 1, 0, 0, 0, 1, 0x25},
         FORMAT_LENGTHS,
         FrameType::None},
        {"lengths: negative length",
         {0, 0, 0, 1, 0x09, 0x80, 0, 0, 0, 0x09, 0, 0, 0, 1, 0x25},
         FORMAT_LENGTHS,
         FrameType::None},
        {"empty frame", {}, 1, FrameType::None},
        {"empty frame, lengths", {}, FORMAT_LENGTHS, FrameType::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(H264Parser::getFrameType(c.frame, c.format), c.expected) << c.name;
    }
}

TEST(H264ParserTest, NextNalBsfIgnoresStartCodesFromEndMinusFour) {
    const Bytes frame = {0xAA, 0, 0, 0, 1, 0x25, 0, 0, 0, 1};  // second code at end - 4
    // The result is the index of the NAL header byte after the start code, not the index of the
    // start code.
    EXPECT_EQ(H264Parser::nextNAL_BSF(frame, 0), 5);
    // The start code at end - 4 has no header byte after it, so there is no next NAL.
    EXPECT_EQ(H264Parser::nextNAL_BSF(frame, 5), -1);
    const Bytes longer = {0xAA, 0, 0, 0, 1, 0x25, 0, 0, 0, 1, 0x21};
    EXPECT_EQ(H264Parser::nextNAL_BSF(longer, 5), 10);
    // A negative start position gives -1.
    EXPECT_EQ(H264Parser::nextNAL_BSF(longer, -3), -1);
}

TEST(H264ParserTest, NextNalFfFollowsLengths) {
    // Lengths 5 and 2 make units at bytes 0 to 8 and 9 to 14, with headers at 4 and 13.
    const Bytes frame = {0, 0, 0, 5, 0x09, 1, 2, 3, 4, 0, 0, 0, 2, 0x21, 0x00};
    // From 0 the result is the first header. From a header at p, the length is read from bytes p-4
    // to p-1, and the next header is at p + length + 4, here 4 + 5 + 4 = 13.
    EXPECT_EQ(H264Parser::nextNAL_FF(frame, 0), 4);
    EXPECT_EQ(H264Parser::nextNAL_FF(frame, 4), 13);
    EXPECT_EQ(H264Parser::nextNAL_FF(frame, 13), -1);  // next would be at 19, past the end
    EXPECT_EQ(H264Parser::nextNAL_FF(frame, 2), -1);   // no length in front
    EXPECT_EQ(H264Parser::nextNAL_FF(frame, 15), -1);
    const Bytes huge = {0x7F, 0xFF, 0xFF, 0xFF, 0x09, 0x00};  // no overflow
    // 4 + 0x7FFFFFFF does not fit in int32, and the expected -1 shows that the sum must not wrap
    // back into the frame.
    EXPECT_EQ(H264Parser::nextNAL_FF(huge, 4), -1);
}

// One readable SPS, together with the width, height, frameRate and timeScale that getSps must
// report for it.
struct SpsCase {
    const char* name;
    SpsFields sps;
    int32_t width;
    int32_t height;
    int64_t frameRate;
    int64_t timeScale;
};

// 120 x 68 macroblocks give 1920x1088. Crop is ordered left, right, top, bottom, and a bottom crop
// of 4 two-row units in 4:2:0 leaves 1080.
SpsFields hd1080() {
    SpsFields s;
    s.widthInMbsMinus1 = 119;
    s.heightInMapUnitsMinus1 = 67;
    s.crop = Crop{0, 0, 0, 4};
    return s;
}

// Sets VUI timing. Expected rates are time_scale / (2 x num_units_in_tick), truncated: 60000 /
// 2002 gives 29, and 50 / 2 gives 25.
SpsFields withTiming(SpsFields s, uint32_t tick, uint32_t scale) {
    s.vui = true;
    s.timing = Timing{tick, scale};
    return s;
}

SpsFields highProfile(int profile, uint64_t chroma, SpsFields s) {
    s.profileIdc = profile;
    s.chromaFormatIdc = chroma;
    return s;
}

std::vector<SpsCase> readableSpsCases() {
    std::vector<SpsCase> cases;
    cases.push_back({"baseline 1920x1080", hd1080(), 1920, 1080, 0, 0});
    cases.push_back(
        {"60000 / 1001 gives 29", withTiming(hd1080(), 1001, 60000), 1920, 1080, 29, 60000});
    // A zero tick gives rate 0 rather than a division by zero.
    cases.push_back({"tick 0 gives rate 0", withTiming(hd1080(), 0, 60000), 1920, 1080, 0, 60000});
    cases.push_back({"VUI without timing",
                     [] {
                         SpsFields s = hd1080();
                         s.vui = true;
                         s.aspectRatioIdc = 255;
                         return s;
                     }(),
                     1920, 1080, 0, 0});
    // 4000000000 does not fit in int32, yet timeScale must hold it unchanged and frameRate must be
    // 4e9 / 2.
    cases.push_back({"time scale above 2^31", withTiming(hd1080(), 1, 4000000000u), 1920, 1080,
                     2000000000, 4000000000});
    // Without frame_mbs_only, a map unit is a field pair of 32 rows: 18 x 32 = 576, and 45 x 16 =
    // 720.
    cases.push_back({"interlaced 720x576",
                     [] {
                         SpsFields s = withTiming(SpsFields{}, 1, 50);
                         s.profileIdc = 77;
                         s.widthInMbsMinus1 = 44;
                         s.heightInMapUnitsMinus1 = 17;
                         s.frameMbsOnly = false;
                         return s;
                     }(),
                     720, 576, 25, 50});
    // 34 map units of 32 rows give 1088. When interlaced, each bottom crop unit is 4 rows, so 2
    // units leave 1080.
    cases.push_back({"interlaced crop counts field pairs",
                     [] {
                         SpsFields s = hd1080();
                         s.heightInMapUnitsMinus1 = 33;
                         s.frameMbsOnly = false;
                         s.crop = Crop{0, 0, 0, 2};
                         return s;
                     }(),
                     1920, 1080, 0, 0});
    cases.push_back({"high 4:2:0", highProfile(100, 1, hd1080()), 1920, 1080, 0, 0});
    // 7 x 4 macroblocks are 112x64. In 4:4:4 a crop unit is one sample, so a right crop of 12 and
    // a bottom crop of 4 give 100x60.
    cases.push_back({"high 4:4:4 crops in luma samples",
                     [] {
                         SpsFields s = highProfile(244, 3, SpsFields{});
                         s.widthInMbsMinus1 = 6;
                         s.heightInMapUnitsMinus1 = 3;
                         s.crop = Crop{0, 12, 0, 4};
                         return s;
                     }(),
                     100, 60, 0, 0});
    // In 4:2:2 the horizontal crop unit is 2 and the vertical unit 1: a right crop of 6 gives 100,
    // and a bottom crop of 4 gives 60.
    cases.push_back({"high 4:2:2 crops rows singly",
                     [] {
                         SpsFields s = highProfile(122, 2, SpsFields{});
                         s.widthInMbsMinus1 = 6;
                         s.heightInMapUnitsMinus1 = 3;
                         s.crop = Crop{0, 6, 0, 4};
                         return s;
                     }(),
                     100, 60, 0, 0});
    // There are eight list slots for this chroma format, and empty ones are absent. Deltas count
    // from 8, and all 64 deltas of list 6 are read. The timing after the lists must still read 48,
    // which shows the lists were skipped bit-exactly.
    cases.push_back({"scaling lists are skipped",
                     [] {
                         SpsFields s = withTiming(highProfile(100, 1, hd1080()), 1, 48);
                         std::vector<std::vector<int64_t>> lists(8);
                         lists[0] = {-8};  // first delta 0 -> use the default list
                         lists[1].assign(16, 3);
                         lists[6] = {5, -7, 100, -128, 127};
                         lists[6].resize(64, 1);
                         lists[7] = {1, 2, -11};  // reaches 0 after three deltas: stops there
                         s.scalingLists = lists;
                         return s;
                     }(),
                     1920, 1080, 24, 48});
    // Profile 244 with chroma 3 carries twelve lists, the last one full. In 4:4:4, a bottom crop
    // of 8 one-row units trims 1088 to 1080.
    cases.push_back({"4:4:4 has twelve scaling lists",
                     [] {
                         SpsFields s = withTiming(highProfile(244, 3, hd1080()), 1, 120);
                         std::vector<std::vector<int64_t>> lists(12);
                         for (int j = 0; j < 64; ++j) {
                             lists[11].push_back(j % 2 == 0 ? -3 : 3);
                         }
                         s.scalingLists = lists;
                         s.crop = Crop{0, 0, 0, 8};
                         return s;
                     }(),
                     1920, 1080, 60, 120});
    cases.push_back({"POC type 0",
                     [] {
                         SpsFields s = hd1080();
                         s.pocType = 0;
                         return s;
                     }(),
                     1920, 1080, 0, 0});
    // The offsets ±2147483647 are written as codes with 31 leading zeros. They must be passed over
    // so the timing after them reads 30, which gives 15.
    cases.push_back({"POC cycle of 255 with the widest offsets",
                     [] {
                         SpsFields s = withTiming(hd1080(), 1, 30);
                         s.pocType = 1;
                         s.pocCycle = 255;
                         s.offsetForRefFrame = -2147483647;
                         s.offsetForNonRefPic = 2147483647;
                         return s;
                     }(),
                     1920, 1080, 15, 30});
    // 2048 macroblocks give 32768 samples. A crop of one two-sample unit on the right and at the
    // bottom brings both sizes to 32766, while the 32768 cases below give no result.
    cases.push_back({"largest size",
                     [] {
                         SpsFields s;
                         s.widthInMbsMinus1 = 2047;
                         s.heightInMapUnitsMinus1 = 2047;
                         s.crop = Crop{0, 1, 0, 1};
                         return s;
                     }(),
                     32766, 32766, 0, 0});
    return cases;
}

TEST(H264ParserTest, ReadsSpsInBothFramings) {
    for (const auto& c : readableSpsCases()) {
        for (int32_t format : {FORMAT_START_CODES, FORMAT_LENGTHS}) {
            // frame(true) builds start-code framing to match format 1, and frame(false) builds
            // length prefixes for format 2.
            const auto info = H264Parser::getSps(c.sps.frame(format == 1), format);
            ASSERT_TRUE(info.has_value()) << c.name << " format " << format;
            EXPECT_EQ(info->width, c.width) << c.name;
            EXPECT_EQ(info->height, c.height) << c.name;
            EXPECT_EQ(info->frameRate, c.frameRate) << c.name;
            EXPECT_EQ(info->timeScale, c.timeScale) << c.name;
            EXPECT_EQ(info->profileIdc, c.sps.profileIdc) << c.name;
        }
    }
}

std::vector<std::pair<const char*, SpsFields>> unusableSpsCases() {
    std::vector<std::pair<const char*, SpsFields>> cases;
    // Each unusable case is the 1080p baseline with one change applied.
    auto add = [&](const char* name, auto change) {
        SpsFields s = hd1080();
        change(s);
        cases.emplace_back(name, s);
    };
    // Crop units are two samples here. (480 + 480) x 2 = 1920 leaves width 0, 1000 x 2 takes it
    // below 0, and (540 + 4) x 2 = 1088 leaves height 0.
    add("width 0 after cropping", [](SpsFields& s) { s.crop = Crop{480, 480, 0, 0}; });
    add("width below 0 after cropping", [](SpsFields& s) { s.crop = Crop{1000, 0, 0, 0}; });
    add("height 0 after cropping", [](SpsFields& s) { s.crop = Crop{0, 0, 540, 4}; });
    // The width case keeps the bottom crop, since only the width should reach 32768; the height
    // case drops the crop so the height does.
    add("width 32768", [](SpsFields& s) { s.widthInMbsMinus1 = 2047; });
    add("height 32768", [](SpsFields& s) {
        s.heightInMapUnitsMinus1 = 2047;
        s.crop.reset();
    });
    // 268435457 x 16 = 4294967312 is past 2^32, and the crop sum of 4e9 doubled is past it too.
    add("width that overflows 32 bits", [](SpsFields& s) { s.widthInMbsMinus1 = 268435456; });
    add("crop that overflows 32 bits", [](SpsFields& s) {
        s.crop = Crop{2000000000, 2000000000, 0, 0};
    });
    // A cycle of 255 entries was accepted above; 256 and 2147483646 must give no result.
    add("POC cycle 256", [](SpsFields& s) {
        s.pocType = 1;
        s.pocCycle = 256;
    });
    add("POC cycle 2^31 - 2", [](SpsFields& s) {
        s.pocType = 1;
        s.pocCycle = 2147483646;
    });
    // 2147483647 + 1 = 2^31 is a code with 31 leading zeros. -2147483658 maps to code number
    // 4294967316, whose code has 32.
    add("width code with 31 leading zeros", [](SpsFields& s) { s.widthInMbsMinus1 = 2147483647; });
    add("offset code with 32 leading zeros", [](SpsFields& s) {
        s.pocType = 1;
        s.pocCycle = 1;
        s.offsetForRefFrame = -2147483648LL - 10;
    });
    return cases;
}

TEST(H264ParserTest, UnusableSpsGivesNone) {
    for (const auto& [name, sps] : unusableSpsCases()) {
        for (int32_t format : {FORMAT_START_CODES, FORMAT_LENGTHS}) {
            EXPECT_FALSE(H264Parser::getSps(sps.frame(format == 1), format).has_value())
                << name << " format " << format;
        }
    }
}

TEST(H264ParserTest, FrameWithoutSpsGivesNone) {
    // A delimiter and an IDR slice, but no NAL of type 7.
    const Bytes frame = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x25, 0x88};
    EXPECT_FALSE(H264Parser::getSps(frame, 1).has_value());
    // Empty frames give no SPS in either framing.
    EXPECT_FALSE(H264Parser::getSps({}, 1).has_value());
    EXPECT_FALSE(H264Parser::getSps({}, 2).has_value());
}

TEST(H264ParserTest, TruncatedSpsReadsZeros) {
    // 66, flags, level, then the data ends: every later field reads 0, frame_mbs_only_flag
    // too, so one map unit is a field pair: 16 x 32.
    const Bytes frame = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0x00, 0x00};
    const auto info = H264Parser::getSps(frame, 1);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 16);
    EXPECT_EQ(info->height, 32);
    EXPECT_EQ(info->frameRate, 0);
}

// An SPS whose bytes hold a 03 after a single zero, as encoders write for 1080p at 29.97:
// taking that 03 for an escape shifts the timing fields.
TEST(H264ParserTest, LoneThreeInSpsIsData) {
    // profile 100, level 40, 1920x1080, VUI timing 1001 / 60000 (bytes from an encoder).
    const Bytes frame = {0,    0,    0,    1,    0x67, 0x64, 0x00, 0x28, 0xAC, 0xD1,
                         0x00, 0x78, 0x02, 0x27, 0xE5, 0xC0, 0x44, 0x00, 0x00, 0x0F,
                         0xA4, 0x00, 0x03, 0xA9, 0x80, 0x3C, 0x60, 0xC4, 0x48};
    // The bytes 0xA4 0x00 0x03 put a 03 after a single zero, a case the escape tests also keep as
    // data. The timing then gives 60000 / 2002, truncated to 29.
    const auto info = H264Parser::getSps(frame, 1);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 1920);
    EXPECT_EQ(info->height, 1080);
    EXPECT_EQ(info->timeScale, 60000);
    EXPECT_EQ(info->frameRate, 29);
}

}  // namespace
}  // namespace tamor
