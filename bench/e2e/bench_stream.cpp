/*
 * Builds kGop base H.264 frames once from the seed, one IDR followed by reference frames at
 * 1920x1080 and 60 fps. Every frame is a copy of its base with the index written in hex over the
 * last kStampBytes. matches checks against the same bytes without building the frame, and
 * packetsOf and meanFrameBits cost out the datagrams from the config's unit size and the FEC block
 * shape. Two instances built with the same seed and sealed flag produce identical frames and keys.
 */
#include "bench/e2e/bench_stream.h"

#include <cstring>

#include "testsupport/h264_sample.h"
#include "testsupport/header_fields.h"
#include "testsupport/media_samples.h"

namespace tamor::bench {

BenchStream::BenchStream(uint32_t seed, bool sealed) {
    config_.ptype = sim::kPtypeH264;
    config_.fecMediaPerBlock = kFecMedia;
    config_.fecParity = kFecParity;
    if (sealed) {
        config_.cryptAlgo = 1;
        // The key, IV and auth key each come from their own pattern seed, 3s+1, 3s+2 and 3s+3.
        config_.key = sim::patternBytes(16, seed * 3 + 1);
        const auto iv = sim::patternBytes(8, seed * 3 + 2);
        std::memcpy(config_.iv.data(), iv.data(), config_.iv.size());
        config_.authKey = sim::patternBytes(32, seed * 3 + 3);
    }
    for (int64_t i = 0; i < kGop; ++i) {
        sim::H264Sample s;
        s.type = i == 0 ? sim::H264Sample::Type::Idr : sim::H264Sample::Type::Reference;
        s.width = 1920;
        s.height = 1080;
        s.frameRate = 60;
        s.sliceBytes = i == 0 ? kIdrSliceBytes : kRefSliceBytes;
        // Each base frame gets a different seed, so the GOP's frames differ.
        s.seed = seed + static_cast<uint32_t>(i);
        base_.push_back(sim::makeH264Frame(s));
    }
}

// Writes the most significant digit first, so index 26 becomes fifteen '0's followed by 'a'.
// Sixteen digits cover all 64 bits of the value.
void BenchStream::stamp(int64_t index, uint8_t* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto v = static_cast<uint64_t>(index);
    for (size_t i = 0; i < kStampBytes; ++i) {
        out[kStampBytes - 1 - i] = static_cast<uint8_t>(kHex[v & 0xF]);
        v >>= 4;
    }
}

std::vector<uint8_t> BenchStream::frame(int64_t index) const {
    std::vector<uint8_t> out = base(index);
    // Overwrites the tail of the copied base, so the base's own last kStampBytes bytes are never
    // sent.
    stamp(index, out.data() + out.size() - kStampBytes);
    return out;
}

bool BenchStream::matches(int64_t index, const uint8_t* data, size_t size) const {
    // A negative index is rejected first, because index % kGop would be negative and base() would
    // read out of range.
    if (index < 0 || data == nullptr) {
        return false;
    }
    const std::vector<uint8_t>& b = base(index);
    if (size != b.size()) {
        return false;
    }
    const size_t body = size - kStampBytes;
    uint8_t expected[kStampBytes];
    stamp(index, expected);
    return std::memcmp(data, b.data(), body) == 0 &&
           std::memcmp(data + body, expected, kStampBytes) == 0;
}

int32_t BenchStream::packetsOf(int64_t index) const {
    const auto unit = static_cast<size_t>(config_.unitSize());
    // Rounds up to whole slices and whole FEC blocks. For example, 25 slices make 3 blocks, giving
    // 25 + 3 * 2 = 31 datagrams.
    const auto slices = static_cast<int32_t>((frameSize(index) + unit - 1) / unit);
    const int32_t blocks = (slices + kFecMedia - 1) / kFecMedia;
    return slices + blocks * kFecParity;
}

double BenchStream::meanFrameBits() const {
    double bits = 0;
    for (int64_t i = 0; i < kGop; ++i) {
        // Every datagram is counted at the full kDatagramBytes, including the one carrying a
        // frame's last partial slice.
        bits += 8.0 * kDatagramBytes * packetsOf(i);
    }
    return bits / static_cast<double>(kGop);
}

}  // namespace tamor::bench
