#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tamor::test {

// Writes bits most significant first, with H.264 ue(v) and se(v) codes.
class BitWriter {
  public:
    BitWriter& bits(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bit(static_cast<int>((value >> i) & 1));
        }
        return *this;
    }
    BitWriter& bit(int b) {
        if (used_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if (b != 0) {
            bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
        }
        ++used_;
        return *this;
    }
    // codeNum with its leading zeros: 0 -> 1, 1 -> 010, 2 -> 011, 3 -> 00100 ...
    BitWriter& ue(uint64_t codeNum) {
        const uint64_t value = codeNum + 1;
        int length = 0;
        while ((value >> length) > 1) {
            ++length;
        }
        bits(0, length);
        return bits(value, length + 1);
    }
    BitWriter& se(int64_t value) {
        return ue(value > 0 ? static_cast<uint64_t>(2 * value - 1)
                            : static_cast<uint64_t>(-2 * value));
    }
    // rbsp_trailing_bits: a one bit, then zeros to the byte boundary.
    std::vector<uint8_t> finish() {
        bit(1);
        return bytes_;
    }

  private:
    std::vector<uint8_t> bytes_;
    int used_ = 0;
};

// Inserts emulation prevention bytes as an encoder does: 03 after two zeros when the next
// byte is 00 to 03.
inline std::vector<uint8_t> escapeRbsp(const std::vector<uint8_t>& rbsp) {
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

struct Crop {
    uint64_t left = 0, right = 0, top = 0, bottom = 0;
};
struct Timing {
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
};

// The fields of a sequence parameter set that the reader looks at, with the others fixed.
struct SpsFields {
    int profileIdc = 66;
    uint64_t chromaFormatIdc = 1;  // written for the high profiles only
    // One entry per seq_scaling_list_present_flag; each holds the list's delta_scale values.
    std::optional<std::vector<std::vector<int64_t>>> scalingLists;
    uint64_t pocType = 2;
    uint64_t pocCycle = 0;           // num_ref_frames_in_pic_order_cnt_cycle for type 1
    int64_t offsetForRefFrame = -3;  // each offset_for_ref_frame of type 1
    int64_t offsetForNonRefPic = 0;
    uint64_t widthInMbsMinus1 = 19;
    uint64_t heightInMapUnitsMinus1 = 14;
    bool frameMbsOnly = true;
    std::optional<Crop> crop;
    bool vui = false;
    int aspectRatioIdc = -1;  // -1: no aspect ratio info
    std::optional<Timing> timing;

    std::vector<uint8_t> rbsp() const {
        BitWriter w;
        w.bits(profileIdc, 8).bits(0, 8).bits(40, 8).ue(0);
        if (profileIdc == 100 || profileIdc == 110 || profileIdc == 122 || profileIdc == 244) {
            w.ue(chromaFormatIdc);
            if (chromaFormatIdc == 3) {
                w.bit(0);
            }
            w.ue(0).ue(0).bit(0);
            w.bit(scalingLists ? 1 : 0);
            if (scalingLists) {
                for (const auto& list : *scalingLists) {
                    w.bit(list.empty() ? 0 : 1);
                    for (int64_t delta : list) {
                        w.se(delta);
                    }
                }
            }
        }
        w.ue(0).ue(pocType);
        if (pocType == 0) {
            w.ue(2);
        } else if (pocType == 1) {
            w.bit(0).se(offsetForNonRefPic).se(0).ue(pocCycle);
            // A refused cycle is never walked; a few offsets are enough behind it.
            for (uint64_t i = 0; i < pocCycle && i < 300; ++i) {
                w.se(offsetForRefFrame);
            }
        }
        w.ue(1).bit(0).ue(widthInMbsMinus1).ue(heightInMapUnitsMinus1).bit(frameMbsOnly);
        if (!frameMbsOnly) {
            w.bit(1);
        }
        w.bit(1).bit(crop ? 1 : 0);
        if (crop) {
            w.ue(crop->left).ue(crop->right).ue(crop->top).ue(crop->bottom);
        }
        w.bit(vui ? 1 : 0);
        if (vui) {
            w.bit(aspectRatioIdc >= 0 ? 1 : 0);
            if (aspectRatioIdc >= 0) {
                w.bits(aspectRatioIdc, 8);
                if (aspectRatioIdc == 255) {
                    w.bits(4, 16).bits(3, 16);
                }
            }
            w.bit(1).bit(0);                                       // overscan info
            w.bit(1).bits(5, 3).bit(0).bit(1).bits(0x010101, 24);  // video signal type
            w.bit(1).ue(0).ue(1);                                  // chroma location
            w.bit(timing ? 1 : 0);
            if (timing) {
                w.bits(timing->numUnitsInTick, 32).bits(timing->timeScale, 32).bit(1);
            }
            w.bit(0).bit(0).bit(0).bit(0);  // no HRD, pic_struct or restrictions
        }
        return w.finish();
    }

    // A frame holding this SPS and an IDR slice header: 4-byte start codes, or 4-byte lengths.
    std::vector<uint8_t> frame(bool byteStream) const {
        std::vector<uint8_t> sps = escapeRbsp(rbsp());
        sps.insert(sps.begin(), 0x67);
        std::vector<uint8_t> idr = {0x25, 0x88, 0x84};
        std::vector<uint8_t> out;
        for (const std::vector<uint8_t>* unit : {&sps, &idr}) {
            const uint32_t n = static_cast<uint32_t>(unit->size());
            if (byteStream) {
                out.insert(out.end(), {0, 0, 0, 1});
            } else {
                out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
            }
            out.insert(out.end(), unit->begin(), unit->end());
        }
        return out;
    }
};

}  // namespace tamor::test
