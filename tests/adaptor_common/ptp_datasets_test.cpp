// The data-set parsers against bytes a camera could send: short, lying about their counts and
// offsets, or well formed. The parsers are pure, so they are driven directly.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adaptor_common/PtpDataSets.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace ptp_datasets;

// Writes v little-endian at offset at, first growing the vector with zeros when it is too short,
// so builders can write past the current end.
void PutU16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}

// Four bytes, least significant first; e.g. 123456 (0x0001E240) becomes 40 E2 01 00.
void PutU32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// size must not exceed bytes.size(), or the end iterator would run past the vector.
Bytes Prefix(const Bytes& bytes, size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + size);
}

// An ObjectInfo with format, size and a Filename count byte; `units` name units follow.
Bytes ObjectInfo(uint8_t count, const std::string& units, size_t padTo = 0) {
    // 52 zero bytes come before the Filename count byte, so the count lands at offset 52; the
    // format is written at 4 and the compressed size at 8.
    Bytes b(52, 0);
    PutU16(b, 4, 0x3801);
    PutU32(b, 8, 123456);
    b.push_back(count);
    for (char c : units) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(0x30);  // a high byte that must not show up in the name
    }
    // Zero padding can supply further units when count exceeds the characters given; e.g.
    // ObjectInfo(3, "AB", 60) holds three whole units.
    if (b.size() < padTo)
        b.resize(padTo, 0);
    return b;
}

// units is the number of whole two-byte units that follow the count byte, capped by count. In the
// 116-byte row, 116 - 53 = 63 bytes follow the count: 31 whole units and an odd byte, so 31 of the
// 40 counted units remain.
TEST(PtpObjectInfoTest, NameIsCutToTheUnitsReceived) {
    struct Row {
        const char* name;
        Bytes bytes;
        bool parses;
        uint8_t count;
        uint8_t units;
        std::string fileName;
    };
    const std::string longName(255, 'N');
    const Row rows[] = {
        {"ends before the count byte", Bytes(52, 0), false, 0, 0, ""},
        {"empty", Bytes(), false, 0, 0, ""},
        {"no name", ObjectInfo(0, ""), true, 0, 0, ""},
        {"whole name", ObjectInfo(4, "A.JP"), true, 4, 4, "A.JP"},
        {"count lies: 5 counted, 2 sent", ObjectInfo(5, "AB"), true, 5, 2, "AB"},
        {"odd byte after the last unit",
         [] {
             Bytes b = ObjectInfo(3, "AB");
             b.push_back('C');
             return b;
         }(),
         true, 3, 2, "AB"},
        {"255 units", ObjectInfo(255, longName), true, 255, 255, longName},
        {"within a 116-byte read", Prefix(ObjectInfo(40, std::string(40, 'x')), 116), true, 40, 31,
         std::string(31, 'x')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto info = ParseObjectInfo(row.bytes.data(), row.bytes.size());
        ASSERT_EQ(info.has_value(), row.parses);
        if (!info)
            continue;
        EXPECT_EQ(info->objectFormat, 0x3801);
        EXPECT_EQ(info->compressedSize, 123456u);
        EXPECT_EQ(info->fileNameCount, row.count);
        EXPECT_EQ(info->fileNameUnits, row.units);
        qalo_mandek::ImageInfo host{};
        // Pre-filling with 'z' makes any write past the received units visible at FileName[units].
        std::memset(host.FileName, 'z', sizeof host.FileName);
        FillImageInfo(*info, host);
        EXPECT_EQ(host.FileNameLength, row.units);
        EXPECT_EQ(std::string(host.FileName, row.units), row.fileName);
        EXPECT_EQ(host.FileName[row.units], 'z') << "bytes behind the name are the host's";
        EXPECT_EQ(host.ObjectFormat, 0x3801u);
        EXPECT_EQ(host.CompressedSize, 123456u);
    }
    // A null buffer is rejected even when a nonzero size is given.
    EXPECT_FALSE(ParseObjectInfo(nullptr, 200).has_value());
}

// DeviceInfo: uint16 standard version, uint32 extension id at 2, uint16 extension version, the
// description (count byte at 8), uint16 functional mode, then OperationsSupported.
Bytes DeviceInfo(uint32_t extensionId, const std::string& description, uint32_t count,
                 const std::vector<uint16_t>& codes) {
    // Bytes 0-7 hold the standard version, the extension id and the extension version. The
    // description count byte is pushed at offset 8, and each character is followed by a zero high
    // byte.
    Bytes b(8, 0);
    PutU16(b, 0, 100);
    PutU32(b, 2, extensionId);
    b.push_back(static_cast<uint8_t>(description.size()));
    for (char c : description) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);  // functional mode
    const size_t at = b.size();
    // The count is written apart from the codes, so a row can claim more codes than it sends.
    PutU32(b, at, count);
    for (uint16_t code : codes)
        PutU16(b, b.size(), code);
    return b;
}

TEST(PtpDeviceInfoTest, OperationsAreScannedWithinTheBytes) {
    std::vector<uint16_t> many(300, 0xB000);
    // The sought code sits at index 289, the 290th of 300, so a scan that stops early misses it.
    many[289] = 0x9216;
    struct Row {
        const char* name;
        Bytes bytes;
        bool parses;
        bool lists;
        bool truncated;
    };
    // A zero extension id or an empty description gives listsOperation false even though 0x9216 is
    // sent. The 12-byte prefix leaves 3 bytes after a count byte of 9, which needs 18, so the
    // result is truncated but still parses.
    const Row rows[] = {
        {"ends before the description count", Bytes(8, 0), false, false, false},
        {"no extension", DeviceInfo(0, "x", 1, {0x9216}), true, false, false},
        {"empty description", DeviceInfo(0x11, "", 1, {0x9216}), true, false, false},
        {"listed 290th of 300", DeviceInfo(0x11, "qalo", 300, many), true, true, false},
        {"not listed", DeviceInfo(0x11, "qalo", 2, {0x1001, 0x1002}), true, false, false},
        {"count larger than the codes sent", DeviceInfo(0x11, "qalo", 0xFFFFFFFF, {0x1001}), true,
         false, true},
        {"description runs past the end", Prefix(DeviceInfo(0x11, "qalo-long", 0, {}), 12), true,
         false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto summary = ParseDeviceInfo(row.bytes.data(), row.bytes.size(), 0x9216);
        ASSERT_EQ(summary.has_value(), row.parses);
        if (!summary)
            continue;
        EXPECT_EQ(summary->listsOperation, row.lists);
        EXPECT_EQ(summary->operationsTruncated, row.truncated);
    }
}

// The header is three little-endian words at 0, 4 and 8: the image offset, the image size and the
// ObjectInfo offset. Every other byte is 0xAB.
Bytes Bundle(uint32_t imageOffset, uint32_t imageSize, uint32_t infoOffset, size_t total) {
    Bytes b(total, 0xAB);
    PutU32(b, 0, imageOffset);
    PutU32(b, 4, imageSize);
    PutU32(b, 8, infoOffset);
    b.resize(total, 0xAB);
    return b;
}

TEST(PtpImageAndInfoTest, OffsetsAndSizeMustLieInsideTheBytes) {
    struct Row {
        const char* name;
        Bytes bytes;
        bool parses;
    };
    // The image sits at 72 = 12-byte header + 60-byte ObjectInfo and holds 100 bytes, for a total
    // of 172; the ObjectInfo is copied over the filler at offset 12.
    Bytes good = Bundle(12 + 60, 100, 12, 12 + 60 + 100);
    const Bytes info = ObjectInfo(3, "AB", 60);
    std::copy(info.begin(), info.end(), good.begin() + 12);
    // An empty image whose offset equals the buffer size must still parse.
    Bytes emptyImage = Bundle(72, 0, 12, 72);
    std::copy(info.begin(), info.end(), emptyImage.begin() + 12);
    const Row rows[] = {
        {"well formed", good, true},
        {"empty image at the very end", emptyImage, true},
        {"header cut", Bytes(good.begin(), good.begin() + 11), false},
        {"image one byte past the end", Bytes(good.begin(), good.end() - 1), false},
        {"size wraps 32 bits",
         [&] {
             Bytes b = good;
             // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would pass an end check done in
             // uint32_t.
             PutU32(b, 0, 0xFFFFFFF0);
             PutU32(b, 4, 0x20);
             return b;
         }(),
         false},
        {"ObjectInfo offset past the end",
         [&] {
             Bytes b = good;
             PutU32(b, 8, 0xFFFFFFFF);
             return b;
         }(),
         false},
        {"ObjectInfo cut before its count byte",
         [&] {
             Bytes b = good;
             // Offset 172 - 40 = 132 leaves 40 bytes, short of the 53 an ObjectInfo needs up to
             // and including its count byte.
             PutU32(b, 8, static_cast<uint32_t>(b.size() - 40));
             return b;
         }(),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto bundle = ParseImageAndInfo(row.bytes.data(), row.bytes.size());
        ASSERT_EQ(bundle.has_value(), row.parses);
    }
    const auto bundle = ParseImageAndInfo(good.data(), good.size());
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->imageOffset, 72u);
    EXPECT_EQ(bundle->imageSize, 100u);
    EXPECT_EQ(bundle->objectInfo.fileNameUnits, 3);  // "AB" and its terminating unit
    EXPECT_EQ(bundle->objectInfo.compressedSize, 123456u);
}

}  // namespace
