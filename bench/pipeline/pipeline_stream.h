#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "testsupport/sent_records.h"
#include "testsupport/stream_config.h"

namespace tamor::perf {

// Which packets of the stream reach the receiver.
struct LossPattern {
    // Media slices dropped in every block that has at least this many (0, 1 or 2 stay
    // recoverable with two parity packets). The dropped positions move from block to block.
    int32_t perBlock = 0;
    // Random drops on top, per datagram (not recoverable when a block loses more than two).
    double randomRate = 0.0;
    uint64_t seed = 1;
    // When above 0, a block keeps at most this many of its random drops (media or parity); the
    // rest arrive. With perBlock + randomCap up to the parity count every block is recoverable.
    int32_t randomCap = 0;
};

// A protected video stream as a camera sends it: H.264 frames (an IDR frame, then reference
// frames), FEC blocks of 10 media slices and 2 parity packets, AES-CTR payloads with an HMAC tag.
// Every datagram is 1472 bytes: 64 header, 1376 payload, 32 tag.
class PipelineStream {
  public:
    static constexpr int32_t MEDIA_PER_BLOCK = 10;
    static constexpr int32_t PARITY_PER_BLOCK = 2;
    static constexpr int32_t GOP = 30;
    static constexpr int64_t PTS_STEP = 3000;  // 90 kHz clock, 30 frames/s

    // frames: how many frames; frameBytes: slice payload of a reference frame (an IDR frame
    // is three times as large).
    PipelineStream(int32_t frames, int32_t frameBytes);

    static sim::StreamConfig config();

    // The datagrams that arrive with this loss, in sending order.
    std::vector<std::span<const uint8_t>> arriving(const LossPattern& loss) const;

    const std::vector<sim::Datagram>& datagrams() const { return datagrams_; }
    // The frame sent with this pts, or null.
    const std::vector<uint8_t>* frame(int64_t pts) const;
    int32_t frameCount() const { return static_cast<int32_t>(frames_.size()); }

  private:
    std::vector<sim::Datagram> datagrams_;
    std::map<int64_t, std::vector<uint8_t>> frames_;
};

}  // namespace tamor::perf
