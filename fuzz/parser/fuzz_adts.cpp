// The ADTS header reader on any bytes, as a span and through a buffer window.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "rxlib/data/buffer.h"
#include "rxlib/parser/aac_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int reports = 0;
    const auto report = [&](const std::string&) { ++reports; };
    const auto info = tamor::AACParser::getADTSInfo(std::span<const uint8_t>(data, size), report);
    if (info.has_value() == (reports != 0)) {
        std::abort();  // exactly one of a result or a report
    }
    if (info && (info->channels < 0 || info->channels > 7 || info->sampleRate < 7350 ||
                 info->profile < 0 || info->profile > 3)) {
        std::abort();
    }
    if (size >= 2) {
        // The first two bytes place a window, which may reach outside the storage.
        const int32_t body = static_cast<int32_t>(size - 2);
        tamor::Buffer buffer = tamor::Buffer::create(body);
        buffer.append(std::span<const uint8_t>(data + 2, size - 2), 0, body);
        buffer.index = static_cast<int8_t>(data[0]);
        buffer.size = static_cast<int8_t>(data[1]);
        (void)tamor::AACParser::getADTSInfo(buffer, report);
    }
    return 0;
}
