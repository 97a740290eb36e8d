#pragma once

#include <cstdint>
#include <vector>

#include "bench/e2e/bench_stream.h"

namespace tamor::bench {

// Every datagram of one benchmark run, sealed ahead of time so that sending costs nothing but
// the system calls. Random loss is decided per sequence number from the seed; a frame is
// recoverable when no FEC block lost more packets than it has parity.
class FramePlan {
  public:
    struct Frame {
        std::vector<std::vector<uint8_t>> kept;  // datagrams that go on the wire, in order
        std::vector<int64_t> dueNs;              // send time of each kept datagram from the start
        bool recoverable = true;
        // The kept datagram that completes the frame: the last one needed for every FEC block
        // to hold as many packets as it has media slices (the last kept one when some block
        // never does).
        size_t completing = 0;
    };

    // frames in all; the last tailFrames go out without loss so the judged frames before them
    // are followed by traffic. rateMbit is the camera's rate, lost datagrams included.
    FramePlan(const BenchStream& stream, int64_t frames, int64_t tailFrames, double rateMbit,
              double lossRate, uint32_t seed, int threads);

    const std::vector<Frame>& frames() const { return frames_; }
    int64_t datagrams() const { return datagrams_; }
    int64_t bytes() const { return bytes_; }

  private:
    void build(const BenchStream& stream, int64_t first, int64_t last, int64_t firstSeq,
               int64_t tailFrom, double nsPerByte, int64_t bytesBefore, double lossRate,
               uint32_t seed);

    std::vector<Frame> frames_;
    int64_t datagrams_ = 0;
    int64_t bytes_ = 0;
};

}  // namespace tamor::bench
