// Sample media carries the fields the receiver's format probes read.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testsupport/h264_sample.h"
#include "testsupport/media_samples.h"

namespace tamor::sim {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(MediaSamples, AdtsHeader) {
    const Bytes f = makeAdtsFrame(44100, 2, 100);
    // 7-byte ADTS header plus the 100-byte payload.
    ASSERT_EQ(f.size(), 107u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0xFF, 0xF1, 0x50, 0x80}));
    // The 13-bit frame length spans bytes 3 to 5 and includes the header.
    const uint32_t length = ((f[3] & 3U) << 11) | (uint32_t{f[4]} << 3) | (f[5] >> 5);
    EXPECT_EQ(length, 107u);
    EXPECT_EQ(makeAdtsFrame(48000, 1)[2], 0x4C);  // LC, index 3
    // 44000 is not an ADTS sampling rate.
    EXPECT_THROW(makeAdtsFrame(44000, 2), std::invalid_argument);
}

TEST(MediaSamples, JpegStartsWithSizedSof0) {
    const Bytes j = makeJpeg(1024, 768, 50);
    // SOF0 directly follows SOI: length 17, precision 8, height 0x0300 = 768, width starting 0x04
    // for 1024.
    EXPECT_EQ(Bytes(j.begin(), j.begin() + 11),
              (Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x03, 0x00, 0x04, 0x00}));
    EXPECT_EQ(Bytes(j.end() - 2, j.end()), (Bytes{0xFF, 0xD9}));
}

TEST(MediaSamples, LiveViewDirectory) {
    const Bytes jpeg(300, 1);
    const Bytes focal(40, 2);
    const Bytes f = makeLiveViewFrame(jpeg, focal);
    ASSERT_EQ(f.size(), 356u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 16),
              (Bytes{0, 0, 0, 16, 0, 0, 0x01, 0x2C, 0, 0, 0x01, 0x3C, 0, 0, 0, 40}));
    EXPECT_EQ(Bytes(f.begin() + 316, f.end()), focal);
}

// Minimal SPS reader for the check, dropping every 0x03 as the receiver does for start-code
// streams.
class SpsReader {
  public:
    SpsReader(const Bytes& nal, bool dropThree) {
        // Starting at index 1 skips the NAL header byte.
        for (size_t i = 1; i < nal.size(); ++i) {
            if (dropThree && nal[i] == 3) {
                continue;
            }
            bytes_.push_back(nal[i]);
        }
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos_) {
            // Reads most significant bit first. at() throws if the reader runs past the end.
            v = (v << 1) | ((bytes_.at(pos_ / 8) >> (7 - pos_ % 8)) & 1U);
        }
        return v;
    }
    uint32_t ue() {
        int zeros = 0;
        while (bits(1) == 0) {
            ++zeros;
        }
        // Exp-Golomb: count the leading zeros, then read that many bits. For example, 00101 gives
        // (1 << 2) - 1 + 1 = 4.
        return (1U << zeros) - 1 + bits(zeros);
    }

  private:
    Bytes bytes_;
    size_t pos_ = 0;
};

struct SpsCase {
    int32_t width;
    int32_t height;
    int32_t rate;
    bool lengthPrefixed;
};

class H264Sps : public ::testing::TestWithParam<SpsCase> {};

TEST_P(H264Sps, SizeAndRateReadBack) {
    const SpsCase& c = GetParam();
    H264Sample s;
    s.width = c.width;
    s.height = c.height;
    s.frameRate = c.rate;
    s.lengthPrefixed = c.lengthPrefixed;
    const Bytes f = makeH264Frame(s);
    size_t spsEnd = 0;
    Bytes sps;
    if (c.lengthPrefixed) {
        // A length-prefixed stream puts a 4-byte big-endian length before the SPS.
        const size_t len = (size_t{f[0]} << 24) | (size_t{f[1]} << 16) | (f[2] << 8) | f[3];
        sps.assign(f.begin() + 4, f.begin() + 4 + static_cast<std::ptrdiff_t>(len));
    } else {
        ASSERT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0, 0, 0, 1}));
        spsEnd = 4;
        // An Annex B SPS runs until the next 4-byte start code.
        while (
            !(f[spsEnd] == 0 && f[spsEnd + 1] == 0 && f[spsEnd + 2] == 0 && f[spsEnd + 3] == 1)) {
            ++spsEnd;
        }
        sps.assign(f.begin() + 4, f.begin() + static_cast<std::ptrdiff_t>(spsEnd));
    }
    // NAL type 7 is an SPS.
    ASSERT_EQ(sps[0] & 0x1F, 7);
    SpsReader r(sps, !c.lengthPrefixed);
    EXPECT_EQ(r.bits(8), 66u);
    // Skips the constraint flags and the level. The two ue() calls that follow are
    // seq_parameter_set_id and log2_max_frame_num_minus4.
    r.bits(16);
    r.ue();
    r.ue();
    // Type 2 adds no further picture-order fields, so the next ue() is the reference frame count.
    EXPECT_EQ(r.ue(), 2u);  // pic_order_cnt_type
    r.ue();
    r.bits(1);
    const uint32_t w = r.ue();
    const uint32_t h = r.ue();
    // frame_mbs_only_flag must be 1, so each height unit is 16 rows.
    EXPECT_EQ(r.bits(1), 1u);
    r.bits(1);
    uint32_t right = 0;
    uint32_t bottom = 0;
    if (r.bits(1) == 1) {
        r.ue();
        right = r.ue();
        r.ue();
        bottom = r.ue();
    }
    // For 1080 the encoder writes 67 and a bottom crop of 4, so 68 × 16 - 8 = 1080.
    EXPECT_EQ(static_cast<int32_t>((w + 1) * 16 - 2 * right), c.width);
    EXPECT_EQ(static_cast<int32_t>((h + 1) * 16 - 2 * bottom), c.height);
    EXPECT_EQ(r.bits(1), 1u);  // VUI
    // The aspect ratio, overscan, video signal and chroma location flags are all off.
    EXPECT_EQ(r.bits(4), 0u);
    EXPECT_EQ(r.bits(1), 1u);  // timing
    const uint32_t tick = r.bits(32);
    const uint32_t scale = r.bits(32);
    // Frame rate is time_scale / num_units_in_tick / 2. For example, a tick of 1 and a scale of 60
    // give 30.
    EXPECT_EQ(static_cast<int32_t>(scale / tick / 2), c.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, H264Sps,
    ::testing::Values(SpsCase{640, 480, 30, false}, SpsCase{1920, 1080, 30, false},
                      SpsCase{1920, 1080, 60, false}, SpsCase{1280, 720, 25, false},
                      SpsCase{3840, 2160, 24, false}, SpsCase{1920, 1080, 30, true}),
    [](const auto& info) {
        const SpsCase& c = info.param;
        return std::to_string(c.width) + "x" + std::to_string(c.height) + "at" +
               std::to_string(c.rate) + (c.lengthPrefixed ? "Avcc" : "AnnexB");
    });

TEST(H264Frame, FrameTypesAndNoStrayStartCodes) {
    for (auto type :
         {H264Sample::Type::Idr, H264Sample::Type::Reference, H264Sample::Type::NonReference}) {
        H264Sample s;
        s.type = type;
        s.sliceBytes = 5000;
        const Bytes f = makeH264Frame(s);
        std::vector<uint8_t> headers;
        // Collects the NAL header byte after each 4-byte start code. A start code inside the slice
        // data would add an entry and fail the comparison.
        for (size_t i = 0; i + 4 < f.size(); ++i) {
            if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 0 && f[i + 3] == 1) {
                headers.push_back(f[i + 4]);
            }
        }
        // 0x25 is an IDR slice with nal_ref_idc 1, 0x21 a reference non-IDR slice, and 0x01 a
        // non-reference slice.
        const uint8_t slice = type == H264Sample::Type::Idr         ? 0x25
                              : type == H264Sample::Type::Reference ? 0x21
                                                                    : 0x01;
        if (type == H264Sample::Type::Idr) {
            // IDR frames carry SPS (0x67) and PPS (0x68) ahead of the slice.
            EXPECT_EQ(headers, (std::vector<uint8_t>{0x67, 0x68, slice}));
        } else {
            EXPECT_EQ(headers, (std::vector<uint8_t>{slice}));
        }
    }
}

}  // namespace
}  // namespace tamor::sim
