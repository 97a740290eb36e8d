#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "testsupport/stream_config.h"

namespace tamor::bench {

// The end-to-end benchmark's video stream, built the same way by the sending camera process and
// the receiving host, so the host can check every delivered frame without sharing memory with
// the camera: frame i is one of kGop base frames with its index written into its last bytes.
class BenchStream {
  public:
    static constexpr int32_t kFecMedia = 10;
    static constexpr int32_t kFecParity = 2;
    static constexpr int64_t kGop = 30;  // an IDR frame every kGop frames
    static constexpr size_t kIdrSliceBytes = 120'000;
    static constexpr size_t kRefSliceBytes = 40'000;
    static constexpr size_t kStampBytes = 16;  // hex digits of the frame index, never zero
    static constexpr int32_t kDatagramBytes = 64 + sim::kUnitSize;  // also sealed

    // sealed false sends the stream in the clear (to tell the protection's share of a fault);
    // the datagrams keep their size.
    explicit BenchStream(uint32_t seed, bool sealed = true);

    // FEC 10 + 2, AES-CTR with a 16-byte key and HMAC tags; keys derived from the seed.
    const sim::StreamConfig& config() const { return config_; }

    std::vector<uint8_t> frame(int64_t index) const;
    // True when data is exactly frame(index).
    bool matches(int64_t index, const uint8_t* data, size_t size) const;

    size_t frameSize(int64_t index) const { return base(index).size(); }
    // Datagrams of frame index on the wire, parity included.
    int32_t packetsOf(int64_t index) const;
    // Mean wire bits per frame over one GOP.
    double meanFrameBits() const;

  private:
    const std::vector<uint8_t>& base(int64_t index) const {
        return base_[static_cast<size_t>(index % kGop)];
    }
    static void stamp(int64_t index, uint8_t* out);

    sim::StreamConfig config_;
    std::vector<std::vector<uint8_t>> base_;
};

}  // namespace tamor::bench
