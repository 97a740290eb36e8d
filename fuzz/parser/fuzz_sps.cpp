// The SPS reader on any bytes behind an SPS NAL header, in both framings.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rxlib/parser/h264_parser.h"

// Runs the SPS reader twice: format 1 uses a byte-stream start code before the 0x67 header byte,
// and format 2 uses a four-byte big-endian length prefix.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const bool byteStream : {true, false}) {
        std::vector<uint8_t> frame;
        if (byteStream) {
            frame = {0, 0, 0, 1, 0x67};
        } else {
            // The length counts the header byte plus the data. For example, 10 input bytes give
            // 11, written as 0, 0, 0, 11.
            const uint32_t n = static_cast<uint32_t>(size + 1);
            frame = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                     static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x67};
        }
        frame.insert(frame.end(), data, data + size);
        const auto sps = tamor::H264Parser::getSps(frame, byteStream ? 1 : 2);
        // Any SPS it returns must have dimensions from 1 to MAX_DIMENSION and a frame rate and
        // time scale that are not negative.
        if (sps && (sps->width < 1 || sps->width > tamor::H264Parser::MAX_DIMENSION ||
                    sps->height < 1 || sps->height > tamor::H264Parser::MAX_DIMENSION ||
                    sps->frameRate < 0 || sps->timeScale < 0)) {
            std::abort();
        }
    }
    return 0;
}
