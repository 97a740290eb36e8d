#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "rxlib/data/packet_data_info.h"
#include "rxlib/data/tamor_header.h"

namespace tamor::fectest {

// One datagram as the analyser hands it on: parsed header, payload (header stripped).
struct WirePacket {
    TamorHeaderRef header;
    std::vector<uint8_t> payload;
};

struct StreamShape {
    int32_t fbs = 10;         // packets per full block, parity included
    int32_t pp = 2;           // parity packets per block
    bool auth = false;        // unit 1376 instead of 1408
    int64_t firstSeq = 1000;  // full sequence number of the first packet
    int32_t ptype = 0;        // media packet type
};

// Frame bytes derived from pts and offset, so any misplaced byte shows.
uint8_t frameByte(int64_t pts, int64_t offset);

// Builds an FEC stream the way the camera sends it: each frame cut into units (the last one
// filled up, `padding` telling how much), grouped into blocks of fbs - pp media slices (the
// frame's last block smaller) followed by pp Reed-Solomon parity packets.
class FecStreamBuilder {
  public:
    explicit FecStreamBuilder(StreamShape shape);

    int32_t unitSize() const { return unit_; }
    // Adds a frame of `length` bytes (at least 1).
    void addFrame(int64_t pts, int32_t length);
    // Adds `count` frames of `units` full units each, pts 1, 2, ... after the last one.
    void addFrames(int32_t count, int32_t units);

    const std::vector<WirePacket>& packets() const { return packets_; }
    const std::map<int64_t, std::vector<uint8_t>>& frames() const { return frames_; }

  private:
    StreamShape shape_;
    int32_t unit_;
    int64_t nextSeq_;
    int64_t nextPts_ = 1;
    std::vector<WirePacket> packets_;
    std::map<int64_t, std::vector<uint8_t>> frames_;
};

// A PacketDataInfo over a private copy of the packet's payload.
// What the analyser would make of the datagram: its print, and the packet it hands on.
uint64_t printOf(const WirePacket& packet);
PacketDataInfo toPacketData(const WirePacket& packet, int64_t packetIndex);

}  // namespace tamor::fectest
