#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamor::bench {

// What the camera process sent, handed to the host through a file after the run: per frame
// whether its losses were within FEC reach and the CLOCK_MONOTONIC time its completing datagram
// (the last one the frame needs, see FrameRing::Frame) went out, 0 when none went out, and that
// datagram's full sequence number, -1 when none went out.
struct SenderManifest {
    struct Frame {
        bool recoverable = true;
        int32_t sentPackets = 0;
        int64_t completingSendNs = 0;
        int64_t completingSeq = -1;
    };

    int64_t datagrams = 0;  // sent
    int64_t bytes = 0;      // sent
    int64_t sendFailures = 0;
    int64_t startNs = 0;  // first and last send
    int64_t endNs = 0;
    std::vector<Frame> frames;

    double seconds() const { return static_cast<double>(endNs - startNs) / 1e9; }

    // False when the file cannot be written or read, or is malformed.
    bool write(const std::string& path) const;
    bool read(const std::string& path);
};

}  // namespace tamor::bench
