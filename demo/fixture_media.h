#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamor::demo {

using Bytes = std::vector<uint8_t>;

// Access units of an H.264 byte stream whose every access unit starts with an access unit
// delimiter behind a 4-byte start code. Throws std::runtime_error for a file of another shape.
std::vector<Bytes> readAccessUnits(const std::string& path);

// The frames of an AAC ADTS file, each with its header. Throws std::runtime_error when a frame
// header is missing or a frame runs past the end of the file.
std::vector<Bytes> readAdtsFrames(const std::string& path);

}  // namespace tamor::demo
