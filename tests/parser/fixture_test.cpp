// Parser results on media made by the encoder, against what ffprobe read from the same files
// (fixtures/make_fixtures.sh writes both).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rxlib/parser/aac_parser.h"
#include "rxlib/parser/h264_parser.h"
#include "rxlib/parser/live_view_parser.h"

namespace tamor {
namespace {

using Bytes = std::vector<uint8_t>;
using Row = std::map<std::string, std::string>;

// Directory prefix that every fixture name is joined to, taken from the TAMOR_PARSER_FIXTURES
// macro.
const std::string FIXTURES = TAMOR_PARSER_FIXTURES;

// Returns the whole file. A file that cannot be opened fails the current test and yields no bytes.
Bytes readFile(const std::string& name) {
    std::ifstream in(FIXTURES + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A tab-separated table with a header line.
std::vector<Row> readTable(const std::string& name) {
    // The first line read supplies the column names, and each later line is keyed by them. Extra
    // cells and missing cells are dropped, so at() on an absent column throws std::out_of_range.
    std::ifstream in(FIXTURES + "/" + name);
    std::string line;
    std::vector<std::string> header;
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream cellStream(line);
        std::string cell;
        while (std::getline(cellStream, cell, '\t')) {
            cells.push_back(cell);
        }
        if (header.empty()) {
            header = cells;
            continue;
        }
        Row row;
        for (size_t i = 0; i < header.size() && i < cells.size(); ++i) {
            row[header[i]] = cells[i];
        }
        rows.push_back(row);
    }
    return rows;
}

// Maps the profile names used in the table to profile_idc values, with both Baseline names sharing
// 66; an unknown name gives -1.
int32_t profileIdcOf(const std::string& name) {
    static const std::map<std::string, int32_t> ids = {
        {"Baseline", 66}, {"Constrained Baseline", 66}, {"Main", 77},
        {"High", 100},    {"High 4:2:2", 122},          {"High 4:4:4 Predictive", 244}};
    const auto it = ids.find(name);
    return it == ids.end() ? -1 : it->second;
}

// Turns a pict_types letter into the frame type the parser must report for the matching access
// unit.
FrameType frameTypeOf(char pictType) {
    switch (pictType) {
        case 'I':
            return FrameType::Idr;  // the fixtures have one IDR picture and no other I
        case 'P':
            return FrameType::Reference;
        case 'B':
            return FrameType::NonReference;  // no B picture is a reference (b-pyramid none)
        default:
            return FrameType::None;
    }
}

// Access units of a start-code stream: each begins with a delimiter 00 00 00 01 09.
std::vector<Bytes> unitsWithStartCodes(const Bytes& stream) {
    std::vector<size_t> starts;
    // Five bytes are needed from i: the four of the start code and the NAL header, whose low five
    // bits must be type 9.
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1 &&
            (stream[i + 4] & 0x1F) == 9) {
            starts.push_back(i);
        }
    }
    // A final start at the stream end closes the last unit; bytes before the first delimiter
    // belong to no unit.
    starts.push_back(stream.size());
    std::vector<Bytes> units;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        units.emplace_back(stream.begin() + starts[i], stream.begin() + starts[i + 1]);
    }
    return units;
}

// Access units of a length-prefixed stream.
std::vector<Bytes> unitsWithLengths(const Bytes& stream) {
    std::vector<Bytes> units;
    size_t p = 0;
    while (p + 4 < stream.size()) {
        // Big-endian 32-bit length of the NAL unit that follows the four prefix bytes.
        const size_t n = size_t{stream[p]} << 24 | size_t{stream[p + 1]} << 16 |
                         size_t{stream[p + 2]} << 8 | stream[p + 3];
        // A type-9 NAL opens a new access unit, and every other NAL joins the current one together
        // with its length prefix, so the stream must begin with a delimiter.
        if ((stream[p + 4] & 0x1F) == 9) {
            units.emplace_back();
        }
        EXPECT_FALSE(units.empty());
        units.back().insert(units.back().end(), stream.begin() + p, stream.begin() + p + 4 + n);
        p += 4 + n;
    }
    return units;
}

// How one fixture file is framed: its extension, the format number passed to the parser, and the
// function that splits it into access units. Formats 1 and 4 pair with start codes, 2 and 3 with
// length prefixes.
struct Framing {
    const char* extension;
    int32_t format;
    std::vector<Bytes> (*split)(const Bytes&);
};

TEST(ParserFixtureTest, H264MatchesFfprobe) {
    const auto rows = readTable("h264.tsv");
    ASSERT_GE(rows.size(), 8u);
    const Framing framings[] = {{".h264", 1, unitsWithStartCodes},
                                {".h264", 4, unitsWithStartCodes},
                                {".avc", 2, unitsWithLengths},
                                {".avc", 3, unitsWithLengths}};
    for (const auto& row : rows) {
        // r_frame_rate is num/den. frameRate is compared with the truncated quotient, so
        // 30000/1001 must give 29, and timeScale must be a multiple of num.
        const std::string rate = row.at("r_frame_rate");
        const int64_t num = std::stoll(rate.substr(0, rate.find('/')));
        const int64_t den = std::stoll(rate.substr(rate.find('/') + 1));
        const std::string& types = row.at("pict_types");
        for (const auto& framing : framings) {
            const std::string file = row.at("file") + framing.extension;
            const auto units = framing.split(readFile(file));
            // There is one pict_types letter per frame, so the split must find exactly that many
            // access units.
            ASSERT_EQ(units.size(), types.size()) << file;

            // The SPS is taken from the first access unit only; the loop below expects no later
            // unit to yield one.
            const auto sps = H264Parser::getSps(units[0], framing.format);
            ASSERT_TRUE(sps.has_value()) << file;
            EXPECT_EQ(sps->width, std::stoi(row.at("width"))) << file;
            EXPECT_EQ(sps->height, std::stoi(row.at("height"))) << file;
            EXPECT_EQ(sps->frameRate, num / den) << file;
            EXPECT_EQ(sps->timeScale % num, 0) << file;
            EXPECT_EQ(sps->profileIdc, profileIdcOf(row.at("profile"))) << file;

            for (size_t i = 0; i < units.size(); ++i) {
                EXPECT_EQ(H264Parser::getFrameType(units[i], framing.format), frameTypeOf(types[i]))
                    << file << " frame " << i;
                if (i > 0) {
                    EXPECT_FALSE(H264Parser::getSps(units[i], framing.format).has_value());
                }
            }
        }
    }
}

TEST(ParserFixtureTest, AdtsMatchesFfprobeInEveryFrame) {
    const auto rows = readTable("aac.tsv");
    ASSERT_GE(rows.size(), 6u);
    for (const auto& row : rows) {
        const std::string file = row.at("file") + ".aac";
        ASSERT_EQ(row.at("profile"), "LC") << file;
        const Bytes stream = readFile(file);
        int frames = 0;
        // Walks the file frame by frame while a whole 7-byte header remains, checking every header
        // and not just the first.
        for (size_t p = 0; p + 7 <= stream.size(); ++frames) {
            const auto info =
                AACParser::getADTSInfo(std::span<const uint8_t>(stream).subspan(p), nullptr);
            ASSERT_TRUE(info.has_value()) << file << " at " << p;
            EXPECT_EQ(info->profile, 1) << file;  // LC: object type 2
            EXPECT_EQ(info->sampleRate, std::stoi(row.at("sample_rate"))) << file;
            EXPECT_EQ(info->channels, std::stoi(row.at("channels"))) << file;
            // The 13-bit frame_length spans the low two bits of byte 3, all of byte 4 and the top
            // three bits of byte 5. For 0x80 0x2E 0x7F that is 0 + 368 + 3 = 371.
            const size_t length =
                (size_t{stream[p + 3]} & 3) << 11 | size_t{stream[p + 4]} << 3 | stream[p + 5] >> 5;
            // A frame must be longer than its 7-byte header; a zero length would otherwise leave p
            // in place forever.
            ASSERT_GT(length, 7u);
            p += length;
        }
        // At least two frames show that the walk went past the first header.
        EXPECT_GE(frames, 2) << file;
    }
}

TEST(ParserFixtureTest, JpegSizeMatchesFfprobe) {
    const auto rows = readTable("jpeg.tsv");
    ASSERT_GE(rows.size(), 6u);
    for (const auto& row : rows) {
        const std::string file = row.at("file") + ".jpg";
        const Bytes jpeg = readFile(file);
        std::vector<std::string> reports;
        const auto size =
            LiveViewParser::readJpegSize(jpeg, [&](const std::string& t) { reports.push_back(t); });
        // Files named _progressive must give no size and exactly the SOF0 report.
        if (file.find("_progressive") != std::string::npos) {
            EXPECT_FALSE(size.has_value()) << file;
            EXPECT_EQ(reports, std::vector<std::string>{"JPEG data error. SOF0 not found."});
            continue;
        }
        ASSERT_TRUE(size.has_value()) << file;
        EXPECT_EQ(size->width, std::stoi(row.at("width"))) << file;
        EXPECT_EQ(size->height, std::stoi(row.at("height"))) << file;
    }
}

// A live-view frame as the camera sends it: directory, JPEG, focal-frame record.
TEST(ParserFixtureTest, LiveViewFrameIsCutIntoItsParts) {
    const Bytes jpeg = readFile("baseline_160x120.jpg");
    const Bytes focal = {0x00, 0x02, 0x01, 0x40, 0x00, 0xF0, 0x00, 0x20, 0x00, 0x20};
    // The first 16 bytes hold four big-endian 32-bit values: JPEG offset, JPEG size, focal offset
    // and focal size.
    const int32_t jpegOffset = 16 + 8;  // 8 bytes of padding after the directory
    const int32_t focalOffset = jpegOffset + static_cast<int32_t>(jpeg.size());
    Bytes frame;
    for (int32_t v : {jpegOffset, static_cast<int32_t>(jpeg.size()), focalOffset,
                      static_cast<int32_t>(focal.size())}) {
        frame.insert(frame.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                   static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    }
    // Pads with zeros from the end of the directory up to the JPEG offset, byte 24.
    frame.resize(jpegOffset, 0);
    frame.insert(frame.end(), jpeg.begin(), jpeg.end());
    frame.insert(frame.end(), focal.begin(), focal.end());

    // jpegPart must select exactly the embedded JPEG bytes through the directory, and those bytes
    // must still parse as 160x120.
    const auto jpegPart = LiveViewParser::jpegPart(frame);
    ASSERT_TRUE(jpegPart.valid);
    const auto jpegBytes = std::span<const uint8_t>(frame).subspan(jpegPart.offset, jpegPart.size);
    EXPECT_TRUE(std::equal(jpegBytes.begin(), jpegBytes.end(), jpeg.begin(), jpeg.end()));
    const auto size = LiveViewParser::readJpegSize(jpegBytes, nullptr);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 160);
    EXPECT_EQ(size->height, 120);

    // focalPart must select the ten focal bytes that follow the JPEG.
    const auto focalPart = LiveViewParser::focalPart(frame);
    ASSERT_TRUE(focalPart.valid);
    const auto focalBytes =
        std::span<const uint8_t>(frame).subspan(focalPart.offset, focalPart.size);
    EXPECT_TRUE(std::equal(focalBytes.begin(), focalBytes.end(), focal.begin(), focal.end()));
}

}  // namespace
}  // namespace tamor
