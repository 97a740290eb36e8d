/*
 * Walks the NAL units of one encoded frame. nextNAL steps from one unit's payload start to the
 * next, either by finding a 00 00 00 01 start code (formats 1 and 4) or through a 4-byte
 * big-endian length before each unit; both give -1 when no further unit fits. getFrameType and
 * getSps use the first matching unit. readSps walks the SPS fields in order through a BitStream
 * that drops emulation prevention bytes, then turns macroblock counts and cropping into pixel
 * sizes and a frame rate, refusing sizes outside the limits.
 */
#include "rxlib/parser/h264_parser.h"

#include <algorithm>
#include <limits>

#include "rxlib/parser/bit_stream.h"

namespace tamor {

namespace {

constexpr uint8_t NAL_TYPE_MASK = 0x1F;
constexpr uint8_t NAL_TYPE_SPS = 7;
constexpr uint8_t HEADER_IDR = 0x25;
constexpr uint8_t HEADER_REFERENCE = 0x21;
constexpr uint8_t HEADER_NON_REFERENCE = 0x01;
constexpr uint32_t EMULATION_PREVENTION_BYTE = 0x03;
constexpr int32_t SCALING_LISTS = 8;
constexpr int32_t SCALING_LISTS_444 = 12;

int32_t sizeOf(std::span<const uint8_t> data) {
    return static_cast<int32_t>(std::min<size_t>(data.size(), std::numeric_limits<int32_t>::max()));
}

// Profiles whose SPS carries chroma format, bit depths and scaling matrices.
bool hasChromaInfo(int32_t profileIdc) {
    switch (profileIdc) {
        case 44:
        case 83:
        case 86:
        case 100:
        case 110:
        case 118:
        case 122:
        case 128:
        case 134:
        case 135:
        case 138:
        case 139:
        case 244:
            return true;
        default:
            return false;
    }
}

// Walks one scaling_list() without keeping it; the delta count depends on the values read.
void skipScalingList(BitStream& bits, int32_t size) {
    int64_t lastScale = 8;
    int64_t nextScale = 8;
    // Once nextScale becomes 0, no more deltas are read: the later entries repeat lastScale and
    // take no bits.
    for (int32_t j = 0; j < size && !bits.failed(); ++j) {
        if (nextScale != 0) {
            const int64_t delta = bits.readSE();
            // The second modulo turns a negative remainder positive: lastScale 8 and delta -300
            // give -36, then 220.
            nextScale = ((lastScale + delta + 256) % 256 + 256) % 256;
        }
        if (nextScale != 0) {
            lastScale = nextScale;
        }
    }
}

struct CropUnits {
    int64_t x;
    int64_t y;
};

// Cropping offsets count chroma samples: their luma size follows the chroma format.
CropUnits cropUnits(int32_t chromaArrayType, bool frameMbsOnly) {
    const int64_t fieldFactor = frameMbsOnly ? 1 : 2;
    // For chromaArrayType 1, the default, with frame macroblocks only, each crop unit is 2 by 2
    // luma samples. Without frame macroblocks only, it is 2 by 4.
    switch (chromaArrayType) {
        case 0:
        case 3:
            return {1, fieldFactor};
        case 2:
            return {2, fieldFactor};
        default:
            return {2, 2 * fieldFactor};
    }
}

int64_t readUnsigned32(BitStream& bits) {
    // Two 16-bit reads are joined in int64, since one readBit takes at most 24 bits and values up
    // to 2^32 - 1 must stay positive.
    const int64_t high = bits.readBit(16);
    return (high << 16) | bits.readBit(16);
}

// Reads an SPS from the byte after its NAL header. None for an unusable SPS.
std::optional<H264Parser::SpsInfo> readSps(BitStream& bits) {
    H264Parser::SpsInfo info;
    info.profileIdc = bits.readBit(8);
    bits.skipBit(16);  // constraint flags, reserved bits, level_idc
    bits.skipUE();     // seq_parameter_set_id

    // Profiles without chroma info in the SPS keep chromaFormatIdc at 1, which selects the default
    // crop units.
    int32_t chromaFormatIdc = 1;
    bool separateColourPlane = false;
    if (hasChromaInfo(info.profileIdc)) {
        chromaFormatIdc = bits.readUE();
        if (chromaFormatIdc == 3) {
            separateColourPlane = bits.readBit(1) != 0;
        }
        bits.skipUE();               // bit_depth_luma_minus8
        bits.skipUE();               // bit_depth_chroma_minus8
        bits.skipBit(1);             // qpprime_y_zero_transform_bypass_flag
        if (bits.readBit(1) != 0) {  // seq_scaling_matrix_present_flag
            // With chromaFormatIdc 3 the SPS has 12 list flags instead of 8. The first 6 lists
            // hold 16 entries and the rest hold 64.
            const int32_t lists = chromaFormatIdc == 3 ? SCALING_LISTS_444 : SCALING_LISTS;
            for (int32_t i = 0; i < lists; ++i) {
                if (bits.readBit(1) != 0) {
                    skipScalingList(bits, i < 6 ? 16 : 64);
                }
            }
        }
    }

    bits.skipUE();  // log2_max_frame_num_minus4
    const int32_t pocType = bits.readUE();
    if (pocType == 0) {
        bits.skipUE();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        bits.skipBit(1);  // delta_pic_order_always_zero_flag
        bits.skipUE();    // offset_for_non_ref_pic
        bits.skipUE();    // offset_for_top_to_bottom_field
        const int32_t cycle = bits.readUE();
        // A refused readUE gives -1, and a large count would run this loop for long, so both end
        // the parse.
        if (cycle < 0 || cycle > H264Parser::MAX_POC_CYCLE) {
            return std::nullopt;
        }
        for (int32_t i = 0; i < cycle; ++i) {
            bits.skipUE();  // offset_for_ref_frame
        }
    }

    bits.skipUE();    // max_num_ref_frames
    bits.skipBit(1);  // gaps_in_frame_num_value_allowed_flag
    // This is done in int64 so that adding 1 to a value near INT32_MAX cannot overflow.
    const int64_t widthInMbs = int64_t{bits.readUE()} + 1;
    const int64_t heightInMapUnits = int64_t{bits.readUE()} + 1;
    const bool frameMbsOnly = bits.readBit(1) != 0;
    if (!frameMbsOnly) {
        bits.skipBit(1);  // mb_adaptive_frame_field_flag
    }
    bits.skipBit(1);  // direct_8x8_inference_flag

    int64_t cropLeft = 0;
    int64_t cropRight = 0;
    int64_t cropTop = 0;
    int64_t cropBottom = 0;
    if (bits.readBit(1) != 0) {
        cropLeft = bits.readUE();
        cropRight = bits.readUE();
        cropTop = bits.readUE();
        cropBottom = bits.readUE();
    }

    int64_t numUnitsInTick = 0;
    if (bits.readBit(1) != 0) {                                // vui_parameters_present_flag
        // The 8-bit aspect_ratio_idc is read only when its flag is 1, because && stops at a 0
        // flag.
        if (bits.readBit(1) != 0 && bits.readBit(8) == 255) {  // aspect_ratio_idc Extended_SAR
            bits.skipBit(16);                                  // sar_width
            bits.skipBit(16);                                  // sar_height
        }
        if (bits.readBit(1) != 0) {
            bits.skipBit(1);  // overscan_appropriate_flag
        }
        if (bits.readBit(1) != 0) {  // video_signal_type_present_flag
            bits.skipBit(4);         // video_format, video_full_range_flag
            if (bits.readBit(1) != 0) {
                bits.skipBit(24);  // colour primaries, transfer, matrix
            }
        }
        if (bits.readBit(1) != 0) {  // chroma_loc_info_present_flag
            bits.skipUE();
            bits.skipUE();
        }
        if (bits.readBit(1) != 0) {  // timing_info_present_flag
            numUnitsInTick = readUnsigned32(bits);
            info.timeScale = readUnsigned32(bits);
        }
    }
    // Once a code is refused, every later read gives 0 and every skip takes nothing, so one check
    // after all fields covers every read.
    if (bits.failed()) {
        return std::nullopt;
    }

    const int32_t chromaArrayType = separateColourPlane ? 0 : chromaFormatIdc;
    const CropUnits units = cropUnits(chromaArrayType, frameMbsOnly);
    // For 120 by 68 macroblocks with chromaArrayType 1, frame macroblocks only and cropBottom 4,
    // the width is 1920 and the height is 68 * 16 - 2 * 4 = 1080.
    const int64_t width = widthInMbs * 16 - units.x * (cropLeft + cropRight);
    const int64_t height =
        (frameMbsOnly ? 1 : 2) * heightInMapUnits * 16 - units.y * (cropTop + cropBottom);
    if (width < 1 || width > H264Parser::MAX_DIMENSION || height < 1 ||
        height > H264Parser::MAX_DIMENSION) {
        return std::nullopt;
    }
    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);
    // A stream that states no tick length has no frame rate.
    info.frameRate = numUnitsInTick == 0 ? 0 : info.timeScale / numUnitsInTick / 2;
    return info;
}

}  // namespace

bool H264Parser::isByteStream(int32_t format) {
    return format == 1 || format == 4;
}

int32_t H264Parser::nextNAL_BSF(std::span<const uint8_t> data, int32_t pos) {
    const int32_t end = sizeOf(data);
    if (pos < 0) {
        return -1;
    }
    // i + 4 < end, so a start code must be followed by at least one byte. The result points just
    // past its 01 byte.
    for (int32_t i = pos; i < end - 4; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
            return i + 4;
        }
    }
    return -1;
}

int32_t H264Parser::nextNAL_FF(std::span<const uint8_t> data, int32_t pos) {
    const int64_t end = sizeOf(data);
    // From position 0, the first unit's payload starts after its length field, provided the data
    // holds a byte beyond it.
    if (pos == 0) {
        return end > 4 ? 4 : -1;
    }
    if (pos < 4 || pos >= end) {
        return -1;
    }
    // The length of the unit at pos is in the four bytes before it, most significant first.
    const int64_t length = (int64_t{data[pos - 4]} << 24) | (int64_t{data[pos - 3]} << 16) |
                           (int64_t{data[pos - 2]} << 8) | int64_t{data[pos - 1]};
    if (length >= 0x80000000) {  // negative as a signed 32-bit length
        return -1;
    }
    // For 20 bytes, pos 4 and length 6, the unit ends at 10, the next length field takes bytes 10
    // to 13, and 14 is returned.
    const int64_t next = pos + length + 4;
    return next < end ? static_cast<int32_t>(next) : -1;
}

int32_t H264Parser::nextNAL(std::span<const uint8_t> data, int32_t pos, int32_t format) {
    return isByteStream(format) ? nextNAL_BSF(data, pos) : nextNAL_FF(data, pos);
}

FrameType H264Parser::getFrameType(std::span<const uint8_t> frame, int32_t format) {
    for (int32_t p = nextNAL(frame, 0, format); p != -1; p = nextNAL(frame, p, format)) {
        // The whole header byte is compared, not only the type bits under NAL_TYPE_MASK, so only
        // these exact bytes match. The first unit that matches decides the type.
        switch (frame[p]) {
            case HEADER_IDR:
                return FrameType::Idr;
            case HEADER_REFERENCE:
                return FrameType::Reference;
            case HEADER_NON_REFERENCE:
                return FrameType::NonReference;
            default:
                break;
        }
    }
    return FrameType::None;
}

std::optional<H264Parser::SpsInfo> H264Parser::getSps(std::span<const uint8_t> frame,
                                                      int32_t format) {
    for (int32_t p = nextNAL(frame, 0, format); p != -1; p = nextNAL(frame, p, format)) {
        if ((frame[p] & NAL_TYPE_MASK) == NAL_TYPE_SPS) {
            // NAL units carry emulation prevention in both framings, so both are unescaped.
            BitStream bits(frame.subspan(static_cast<size_t>(p) + 1), EMULATION_PREVENTION_BYTE);
            return readSps(bits);
        }
    }
    return std::nullopt;
}

}  // namespace tamor
