/*
 * Reads a whole fixture file into memory and cuts it into the units the camera sends, throwing
 * std::runtime_error for anything it cannot cut. An H.264 stream is split at each access unit
 * delimiter, so each unit keeps its delimiter and runs up to the next one. An ADTS stream is
 * walked header by header, each frame's length read from its own header. Both functions return at
 * least one unit, because an empty file throws.
 */
#include "demo/fixture_media.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tamor::demo {

namespace {

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<Bytes> readAccessUnits(const std::string& path) {
    // A 4-byte start code followed by the NAL header byte 9, an access unit delimiter.
    static constexpr std::array<uint8_t, 5> kDelimiter{0, 0, 0, 1, 9};
    const Bytes data = readFile(path);
    std::vector<size_t> starts;
    // The search resumes one byte past each match.
    for (auto it = data.begin();
         (it = std::search(it, data.end(), kDelimiter.begin(), kDelimiter.end())) != data.end();
         ++it) {
        starts.push_back(static_cast<size_t>(it - data.begin()));
    }
    // The file must start with a delimiter; otherwise the bytes before the first one would belong
    // to no unit. An empty file fails here too.
    if (starts.empty() || starts.front() != 0) {
        throw std::runtime_error(path + ": not a byte stream of delimited access units");
    }
    // An end sentinel: each unit runs from its delimiter to the next one, or to the end of the
    // file.
    starts.push_back(data.size());
    std::vector<Bytes> units;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                           data.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]));
    }
    return units;
}

std::vector<Bytes> readAdtsFrames(const std::string& path) {
    static constexpr size_t kHeaderSize = 7;
    const Bytes data = readFile(path);
    std::vector<Bytes> frames;
    size_t pos = 0;
    while (pos < data.size()) {
        // Needs a full 7-byte header that starts with the 12-bit ADTS sync word.
        if (data.size() - pos < kHeaderSize || data[pos] != 0xFF ||
            (data[pos + 1] & 0xF0) != 0xF0) {
            throw std::runtime_error(path + ": no ADTS header at byte " + std::to_string(pos));
        }
        // The 13-bit frame length spans bytes 3 to 5. For example, bytes 0x00, 0x20 and 0x60 give
        // 256 + 3 = 259.
        const size_t length = (static_cast<size_t>(data[pos + 3] & 0x03) << 11) |
                              (static_cast<size_t>(data[pos + 4]) << 3) | (data[pos + 5] >> 5);
        // The length includes the header; a length below 7 could not hold its own header, and 0
        // would never move pos forward.
        if (length < kHeaderSize || length > data.size() - pos) {
            throw std::runtime_error(path + ": ADTS frame at byte " + std::to_string(pos) +
                                     " has a bad length");
        }
        frames.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(pos),
                            data.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    }
    // The camera picks frames by index modulo the count, which needs at least one frame.
    if (frames.empty()) {
        throw std::runtime_error(path + ": no ADTS frame");
    }
    return frames;
}

}  // namespace tamor::demo
