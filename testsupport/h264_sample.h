#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamor::sim {

// A small H.264 access unit that the receiver's frame-type and SPS probes understand.
struct H264Sample {
    enum class Type { Idr, Reference, NonReference };
    Type type = Type::Idr;
    int32_t width = 640;   // even; cropping covers sizes that are not multiples of 16
    int32_t height = 480;  // even
    int32_t frameRate = 30;
    bool lengthPrefixed =
        false;                 // 4-byte big-endian lengths (video format 2) instead of start codes
    size_t sliceBytes = 1000;  // payload bytes of the slice NAL unit
    uint32_t seed = 0;         // varies the slice payload
};

// IDR frames carry SPS, PPS and an IDR slice (header byte 0x25); other frames one slice
// (0x21 reference, 0x01 non-reference). Start-code frames use emulation prevention and never
// contain a bare 0x03 in the SPS, which the receiver would drop.
std::vector<uint8_t> makeH264Frame(const H264Sample& sample);

// Frame i of a stream as cameras send it: an IDR first, then reference frames, each seeded by its
// number; the other fields come from shape.
std::vector<uint8_t> makeH264StreamFrame(int i, H264Sample shape = {});

}  // namespace tamor::sim
