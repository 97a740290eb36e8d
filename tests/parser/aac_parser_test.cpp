/*
 * Checks that AACParser::getADTSInfo reads profile, sample rate and channel configuration from the
 * start of an ADTS header, given either a byte span or the readable window of a Buffer. Rejected
 * input gives no value and passes exactly one message to the report callback, which may be null.
 * Accepted input reports nothing.
 */
#include "rxlib/parser/aac_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rxlib/data/buffer.h"

namespace tamor {
namespace {

using Bytes = std::vector<uint8_t>;

// One header case; when valid is false, info is unused and report holds the only message expected.
struct AdtsCase {
    const char* name;
    Bytes header;
    bool valid;
    AACParser::ADTSInfo info;
    const char* report;
};

TEST(AACParserTest, HeaderTable) {
    // In the first case, 0x50 holds profile 01 and frequency index 0100 = 4, which is 44100 Hz.
    // Its low bit and the top two bits of 0x80 give channel configuration 010 = 2. Channels is
    // that 3-bit field as read, so 0x71 0xC0 gives 7. Two bytes alone still parse, with the
    // missing bytes read as zeros: index 0 (96000 Hz) and channels 0. 0xE1 breaks the 12-bit
    // syncword.
    const AdtsCase cases[] = {
        {"LC 44100 stereo", {0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC}, true, {1, 44100, 2}, ""},
        {"index 15",
         {0xFF, 0xF1, 0x7C, 0x80},
         false,
         {},
         "AAC data error. Invalid sample rate value. (15)"},
        {"index 13",
         {0xFF, 0xF1, 0x74, 0x80},
         false,
         {},
         "AAC data error. Invalid sample rate value. (13)"},
        {"index 12, 7350 Hz, 8 channels", {0xFF, 0xF9, 0x71, 0xC0}, true, {1, 7350, 7}, ""},
        {"main profile 48000 5.1", {0xFF, 0xF1, 0x0D, 0x80}, true, {0, 48000, 6}, ""},
        {"two bytes only", {0xFF, 0xF1}, true, {0, 96000, 0}, ""},
        {"no syncword",
         {0xFF, 0xE1, 0x50, 0x80},
         false,
         {},
         "AAC data error. delimiter not found."},
        {"empty", {}, false, {}, "AAC data error. delimiter not found."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> reports;
        const auto info =
            AACParser::getADTSInfo(c.header, [&](const std::string& t) { reports.push_back(t); });
        ASSERT_EQ(info.has_value(), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(info->profile, c.info.profile) << c.name;
            EXPECT_EQ(info->sampleRate, c.info.sampleRate) << c.name;
            EXPECT_EQ(info->channels, c.info.channels) << c.name;
            EXPECT_TRUE(reports.empty()) << c.name;
        } else {
            // A rejected header must report once, with exactly this text.
            EXPECT_EQ(reports, std::vector<std::string>{c.report}) << c.name;
        }
    }
}

TEST(AACParserTest, ReportMayBeAbsent) {
    // These bytes lack the syncword; a null callback must not stop getADTSInfo from returning no
    // value.
    const Bytes bad = {0x12, 0x34};
    EXPECT_FALSE(AACParser::getADTSInfo(bad, nullptr).has_value());
}

TEST(AACParserTest, ReadsTheBufferWindow) {
    Buffer buffer = Buffer::create(16);
    const Bytes bytes = {0xAA, 0xBB, 0xFF, 0xF1, 0x4C, 0x40};  // header at 2: 48000 Hz, 1 ch
    buffer.append(bytes, 0, static_cast<int32_t>(bytes.size()));
    // Parsing starts at buffer.index and sees buffer.size bytes; if the two bytes in front were
    // read, the syncword would not match. 0x4C gives index 3 (48000 Hz) and channel high bit 0,
    // and 0x40 adds the low bits 01.
    buffer.index = 2;
    buffer.size = 4;
    const auto info = AACParser::getADTSInfo(buffer, nullptr);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->sampleRate, 48000);
    EXPECT_EQ(info->channels, 1);
}

TEST(AACParserTest, WindowOutsideTheStorageReadsNothingOutside) {
    Buffer buffer = Buffer::create(4);
    const Bytes bytes = {0x00, 0x00, 0xFF, 0xF1};
    buffer.append(bytes, 0, 4);
    buffer.index = 2;
    buffer.size = 1000;  // only two bytes exist
    auto info = AACParser::getADTSInfo(buffer, nullptr);
    ASSERT_TRUE(info.has_value());
    // The window is clipped to the two stored bytes, which then parse like the two-byte case
    // above.
    EXPECT_EQ(info->sampleRate, 96000);

    // An index before the storage, or past its end, leaves nothing to read, so the syncword is
    // reported missing.
    for (int32_t index : {-1, 5}) {
        buffer.index = index;
        buffer.size = 4;
        std::string report;
        EXPECT_FALSE(
            AACParser::getADTSInfo(buffer, [&](const std::string& t) { report = t; }).has_value());
        EXPECT_EQ(report, "AAC data error. delimiter not found.");
    }
}

}  // namespace
}  // namespace tamor
