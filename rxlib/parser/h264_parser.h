#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tamor {

// Frame type codes carried in TamorOutputInfo::frameType.
enum class FrameType : int32_t {
    None = 0,          // no slice NAL unit recognised (also audio, metadata, live view)
    Idr = 1,           // IDR picture, header byte 0x25
    Reference = 2,     // non-IDR slice with nal_ref_idc 1, header byte 0x21
    NonReference = 3,  // non-IDR slice with nal_ref_idc 0, header byte 0x01
};

// Finds NAL units in one H.264 frame, classifies the frame and reads its sequence parameter set.
// A frame is the span's bytes from position 0 to its size; positions are indexes into it.
// Video formats 1 and 4 carry 4-byte start codes (00 00 00 01); every other format puts a
// 4-byte big-endian length in front of each NAL unit. Nothing is kept between calls.
class H264Parser {
  public:
    struct SpsInfo {
        int64_t frameRate = 0;  // (time_scale / num_units_in_tick) / 2, truncated; 0 if unknown
        int64_t timeScale = 0;  // time_scale; 0 without timing information
        int32_t width = 0;      // after cropping, 1..32767
        int32_t height = 0;     // after cropping, 1..32767
        int32_t profileIdc = 0;
    };

    // Largest width and height accepted from an SPS.
    static constexpr int64_t MAX_DIMENSION = 32767;
    // Largest num_ref_frames_in_pic_order_cnt_cycle H.264 allows.
    static constexpr int32_t MAX_POC_CYCLE = 255;

    // True for the formats that use start codes.
    static bool isByteStream(int32_t format);

    // Header position of the first NAL unit whose 00 00 00 01 start code begins at pos or later
    // (and before size - 4), or -1. Three-byte start codes are not recognised.
    static int32_t nextNAL_BSF(std::span<const uint8_t> data, int32_t pos);
    // pos 0 gives the first NAL unit's header, 4 (or -1 for a frame of 4 bytes or fewer);
    // otherwise pos is the current unit's header position and the result the next unit's,
    // from the length in front of pos; -1 when that header would lie at or past the end, or
    // the length is negative.
    static int32_t nextNAL_FF(std::span<const uint8_t> data, int32_t pos);

    // The frame type of the first NAL unit whose header byte is exactly 0x25, 0x21 or 0x01.
    static FrameType getFrameType(std::span<const uint8_t> frame, int32_t format);

    // Reads the frame's first SPS NAL unit, emulation prevention bytes removed in either
    // framing. None when there is none, or when it is unusable: a size outside 1..32767, a
    // pic-order-count cycle above 255, or an Exp-Golomb code too long for its field. Cropping
    // counts in the units of the SPS's chroma format.
    static std::optional<SpsInfo> getSps(std::span<const uint8_t> frame, int32_t format);

  private:
    static int32_t nextNAL(std::span<const uint8_t> data, int32_t pos, int32_t format);
};

}  // namespace tamor
