#include "testsupport/h264_sample.h"

#include <algorithm>
#include <stdexcept>

namespace tamor::sim {

namespace {

// Most-significant-bit-first writer with Exp-Golomb codes.
class BitWriter {
  public:
    void bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bit((value >> i) & 1U);
        }
    }
    void ue(uint32_t value) {
        const uint64_t v = uint64_t{value} + 1;
        int len = 0;
        while ((v >> len) > 1) {
            ++len;
        }
        bits(0, len);
        for (int i = len; i >= 0; --i) {
            bit(static_cast<uint32_t>((v >> i) & 1U));
        }
    }
    // rbsp_trailing_bits: a one bit, then zeros to the byte boundary.
    std::vector<uint8_t> finish() {
        bit(1);
        while (used_ != 0) {
            bit(0);
        }
        return out_;
    }

  private:
    void bit(uint32_t b) {
        if (used_ == 0) {
            out_.push_back(0);
        }
        out_.back() |= static_cast<uint8_t>(b << (7 - used_));
        used_ = (used_ + 1) % 8;
    }

    std::vector<uint8_t> out_;
    int used_ = 0;
};

std::vector<uint8_t> spsRbsp(const H264Sample& s, uint32_t unitsInTick) {
    const uint32_t mbW = static_cast<uint32_t>(s.width + 15) / 16;
    const uint32_t mbH = static_cast<uint32_t>(s.height + 15) / 16;
    const uint32_t cropRight = (mbW * 16 - static_cast<uint32_t>(s.width)) / 2;
    const uint32_t cropBottom = (mbH * 16 - static_cast<uint32_t>(s.height)) / 2;
    BitWriter w;
    w.bits(66, 8);  // baseline profile
    w.bits(0, 8);   // constraint flags
    w.bits(30, 8);  // level 3.0
    w.ue(0);        // seq_parameter_set_id
    w.ue(0);        // log2_max_frame_num_minus4
    w.ue(2);        // pic_order_cnt_type
    w.ue(1);        // max_num_ref_frames
    w.bits(0, 1);   // gaps_in_frame_num_value_allowed_flag
    w.ue(mbW - 1);
    w.ue(mbH - 1);
    w.bits(1, 1);  // frame_mbs_only_flag
    w.bits(1, 1);  // direct_8x8_inference_flag
    const bool crop = cropRight != 0 || cropBottom != 0;
    w.bits(crop ? 1 : 0, 1);
    if (crop) {
        w.ue(0);
        w.ue(cropRight);
        w.ue(0);
        w.ue(cropBottom);
    }
    w.bits(1, 1);  // vui_parameters_present_flag
    w.bits(0, 4);  // aspect ratio, overscan, video signal type, chroma location: absent
    w.bits(1, 1);  // timing_info_present_flag
    w.bits(unitsInTick, 32);
    w.bits(unitsInTick * 2 * static_cast<uint32_t>(s.frameRate), 32);
    w.bits(1, 1);  // fixed_frame_rate_flag
    w.bits(0, 5);  // no HRD, no pic_struct, no bitstream restriction
    return w.finish();
}

// Inserts 0x03 after two zero bytes when the next byte is 3 or less.
std::vector<uint8_t> escaped(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// An SPS whose escaped form has no 0x03 besides the inserted ones: the receiver drops every
// 0x03 of an SPS, so a natural one would shift the fields. The tick is chosen to avoid it.
std::vector<uint8_t> spsPayload(const H264Sample& s) {
    for (uint32_t tick = 1; tick < 64; ++tick) {
        std::vector<uint8_t> rbsp = spsRbsp(s, tick);
        if (s.lengthPrefixed) {
            return rbsp;
        }
        if (std::find(rbsp.begin(), rbsp.end(), 3) == rbsp.end()) {
            return escaped(rbsp);
        }
    }
    throw std::invalid_argument("makeH264Frame: no SPS encoding without 0x03 for this size");
}

void appendNal(std::vector<uint8_t>& out, uint8_t header, const std::vector<uint8_t>& payload,
               bool lengthPrefixed) {
    const auto size = static_cast<uint32_t>(payload.size() + 1);
    if (lengthPrefixed) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(size >> shift));
        }
    } else {
        out.insert(out.end(), {0, 0, 0, 1});
    }
    out.push_back(header);
    out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace

std::vector<uint8_t> makeH264Frame(const H264Sample& s) {
    if (s.width <= 0 || s.height <= 0 || s.width % 2 != 0 || s.height % 2 != 0 ||
        s.frameRate <= 0) {
        throw std::invalid_argument("makeH264Frame: size must be positive and even");
    }
    std::vector<uint8_t> out;
    if (s.type == H264Sample::Type::Idr) {
        appendNal(out, 0x67, spsPayload(s), s.lengthPrefixed);
        appendNal(out, 0x68, {0xCE, 0x38, 0x80}, s.lengthPrefixed);
    }
    // Slice bytes are never zero, so no start code can appear inside them.
    std::vector<uint8_t> slice(s.sliceBytes);
    for (size_t i = 0; i < slice.size(); ++i) {
        slice[i] = static_cast<uint8_t>(1 + (i * 131 + s.seed * 17 + (i >> 8)) % 255);
    }
    const uint8_t header = s.type == H264Sample::Type::Idr         ? 0x25
                           : s.type == H264Sample::Type::Reference ? 0x21
                                                                   : 0x01;
    appendNal(out, header, slice, s.lengthPrefixed);
    return out;
}

std::vector<uint8_t> makeH264StreamFrame(int i, H264Sample shape) {
    shape.type = i == 0 ? H264Sample::Type::Idr : H264Sample::Type::Reference;
    shape.seed = static_cast<uint32_t>(i);
    return makeH264Frame(shape);
}

}  // namespace tamor::sim
