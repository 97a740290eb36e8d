#pragma once

#include <cstdint>
#include <vector>

namespace tamor::sim {

// One packet as it goes on the wire (UDP datagram, or one packet of the USB byte stream).
struct Datagram {
    std::vector<uint8_t> bytes;  // header (when hasHeader) and payload, tag included
    int64_t fullSeq = 0;         // the sequence number the receiver gives this packet
    int64_t frameIndex = 0;      // running number of the frame it carries (0, 1, ...)
    int32_t block = -1;          // FEC block number within the frame; -1 without FEC
    int32_t position = 0;  // position in its FEC block (media first); slice number without FEC
    bool parity = false;
    bool hasHeader = true;  // false for a no-FEC continuation datagram
};

// One FEC block of a frame: mediaCount media slices then parityCount parity packets, with the
// consecutive sequence numbers firstSeq, firstSeq + 1, ...
struct SentBlock {
    int64_t firstSeq = 0;
    int32_t mediaCount = 0;
    int32_t parityCount = 0;
};

// What the simulator sent for one frame.
struct SentFrame {
    int64_t index = 0;
    std::vector<uint8_t> data;  // the frame as handed in (plain)
    int64_t pts = 0;
    int64_t dts = 0;
    int32_t tms = 0;      // media slices of the frame (header field tms)
    int32_t padding = 0;  // filler bytes in the last slice (FEC only)
    int64_t firstSeq = 0;
    int32_t packetCount = 0;        // datagrams of the frame, parity included
    int32_t unitSize = 0;           // FEC unit; 0 without FEC
    std::vector<SentBlock> blocks;  // empty without FEC
};

}  // namespace tamor::sim
