/*
 * Checks an ADTS header's 12-bit syncword, then pulls the profile, sampling rate and channel
 * configuration from the following bits in order. Each refusal reason goes to the optional report
 * function.
 */
#include "rxlib/parser/aac_parser.h"

#include <array>

#include "rxlib/parser/bit_stream.h"
#include "rxlib/parser/buffer_window.h"

namespace tamor {

namespace {

constexpr int32_t SYNCWORD = 0xFFF;

// Sampling frequencies by index; 13 to 15 are not valid.
constexpr std::array<int32_t, 13> SAMPLE_RATES = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                  22050, 16000, 12000, 11025, 8000,  7350};

void say(const AACParser::Report& report, const std::string& text) {
    if (report) {
        report(text);
    }
}

}  // namespace

std::optional<AACParser::ADTSInfo> AACParser::getADTSInfo(const Buffer& buffer,
                                                          const Report& report) {
    return getADTSInfo(bufferWindow(buffer), report);
}

std::optional<AACParser::ADTSInfo> AACParser::getADTSInfo(std::span<const uint8_t> data,
                                                          const Report& report) {
    BitStream bits(data);
    // Data shorter than the header reads as zero bits, so an empty span fails here and is refused.
    if (bits.readBit(12) != SYNCWORD) {
        say(report, "AAC data error. delimiter not found.");
        return std::nullopt;
    }
    bits.skipBit(4);  // ID, layer, protection_absent
    ADTSInfo info;
    info.profile = bits.readBit(2);
    const int32_t rateIndex = bits.readBit(4);
    // readBit(4) gives 0 to 15, so only indexes 13 to 15 are refused. Index 3, for example, gives
    // 48000 Hz.
    if (rateIndex >= static_cast<int32_t>(SAMPLE_RATES.size())) {
        say(report,
            "AAC data error. Invalid sample rate value. (" + std::to_string(rateIndex) + ")");
        return std::nullopt;
    }
    info.sampleRate = SAMPLE_RATES[rateIndex];
    bits.skipBit(1);  // private_bit
    info.channels = bits.readBit(3);
    return info;
}

}  // namespace tamor
