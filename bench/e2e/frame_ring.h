#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bench/e2e/bench_stream.h"

namespace tamor::bench {

// The sealed datagrams of one benchmark run, streamed through a bounded ring of frames so that a
// run at any rate can last as long as asked without holding the whole run in memory: sealing
// threads work ahead of the senders and wait for a slot once the ring is full. Random loss is
// decided per sequence number from the seed; a frame is recoverable when no FEC block lost more
// packets than it has parity. With reuse, only the ring's first frames are sealed and later frames
// send the same bytes again (for the plain receive loop, which only counts datagrams).
class FrameRing {
  public:
    struct Frame {
        std::vector<std::vector<uint8_t>> kept;  // datagrams that go on the wire, in order
        std::vector<int32_t> position;           // of each kept datagram among the frame's packets
        bool recoverable = true;
        // The kept datagram that completes the frame: the last one needed for every FEC block
        // to hold as many packets as it has media slices (the last kept one when some block
        // never does).
        size_t completing = 0;
    };

    struct Settings {
        int64_t frames = 0;
        int64_t tailFrames = 8;  // sent without loss at the end
        double lossRate = 0.05;
        uint32_t seed = 1;
        int64_t capacityFrames = 1024;
        bool reuse = false;
        int sealers = 4;
    };

    FrameRing(const BenchStream& stream, const Settings& settings);
    ~FrameRing();
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    // Waits until the ring is full (or holds the whole run).
    void waitFilled() const;
    // Waits until frame index is sealed; valid until release(index).
    const Frame& acquire(int64_t index) const;
    void release(int64_t index);

    int64_t frames() const { return settings_.frames; }
    // Sequence number of the first packet of frame index (also its place on the wire).
    int64_t firstSeq(int64_t index) const { return firstSeq_[static_cast<size_t>(index)]; }

  private:
    struct Slot {
        Frame frame;
        std::atomic<int64_t> sealed{-1};  // index of the frame the slot holds
        std::atomic<int64_t> freed{-1};   // index of the last frame sent from the slot
    };

    void seal();
    void sealChunk(int64_t first, int64_t last);
    int64_t slotOf(int64_t index) const { return index % capacity_; }

    const BenchStream& stream_;
    Settings settings_;
    int64_t capacity_;
    std::vector<int64_t> firstSeq_;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<int64_t> nextChunk_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::jthread> sealers_;
};

}  // namespace tamor::bench
