#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tamor::sim {

inline constexpr size_t kHeaderSize = 64;
inline constexpr int64_t kSeqRollover = int64_t{1} << 31;
inline constexpr uint8_t kParityPtype = 0xF0;

// Packet types by stream. Video format = ptype + 1, audio format = (ptype << 4) | 1,
// metadata format = ptype. The USB intake routes by these bits, so keep audio on 0x80 and
// metadata on 0x40 when a stream goes over USB.
inline constexpr uint8_t kPtypeH264 = 0x00;      // video format 1: start-code byte stream
inline constexpr uint8_t kPtypeH264Avcc = 0x01;  // video format 2: 4-byte length prefixes
inline constexpr uint8_t kPtypeLiveView = 0x02;  // video format 3: JPEG live view + focal record
inline constexpr uint8_t kPtypeAudio = 0x80;     // audio format 0x801
inline constexpr uint8_t kPtypeMeta = 0x40;      // metadata format 0x40

// The 64-byte stream header as raw wire values. Single bytes are kept unsigned so a test can
// put any byte there (0x80 in cryptAlgo, 0xF0 in ptype, ...).
struct HeaderFields {
    uint8_t ver = 1;
    uint8_t ptype = 0;
    uint8_t rc = 0;     // rollover count
    uint32_t seq = 0;   // 31-bit sequence number (the top bit is written as given)
    uint32_t seqb = 0;  // sequence number of the block's (or no-FEC frame's) first packet
    uint8_t fbs = 0;    // packets per FEC block, parity included; 0 = no FEC
    uint8_t pp = 0;     // parity packets per block
    uint16_t tms = 0;   // media slices of the frame
    uint32_t spare = 0;
    uint16_t padding = 0;  // filler bytes at the end of the frame's last slice
    int64_t pts = 0;
    int64_t dts = 0;
    uint8_t cryptAlgo = 0;
    uint8_t keyLength = 0;
    uint8_t auth = 0;
};

std::array<uint8_t, kHeaderSize> encodeHeader(const HeaderFields& fields);

// The full sequence number (rollover count and 31-bit sequence number) of an encoded header of
// at least 12 bytes.
int64_t fullSeqOfHeader(const uint8_t* header);

// Splits a full sequence number into rollover count and 31-bit sequence number.
inline uint8_t rolloverOf(int64_t fullSeq) {
    return static_cast<uint8_t>(fullSeq >> 31);
}
inline uint32_t seq31Of(int64_t fullSeq) {
    return static_cast<uint32_t>(fullSeq & 0x7FFFFFFF);
}

}  // namespace tamor::sim
