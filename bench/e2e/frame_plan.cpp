/*
 * Builds every frame's kept datagrams and send times before the run starts. The constructor sums
 * packet counts into each frame's first sequence number and splits the frames into equal ranges.
 * Each range is sealed on its own thread by build, which writes only its own Frame entries. Once
 * the threads are joined, the constructor totals datagrams and bytes. Loss depends only on
 * sequence number and seed, so the result does not depend on how the work is split.
 */
#include "bench/e2e/frame_plan.h"

#include <algorithm>
#include <set>
#include <thread>

#include "testsupport/loss_assessment.h"
#include "testsupport/seeded_random.h"
#include "testsupport/stream_simulator.h"

namespace tamor::bench {

namespace {

bool dropped(int64_t fullSeq, double lossRate, uint32_t seed) {
    // The seed goes in the high bits and the sequence number in the low bits, so a given seq and
    // seed always give the same decision on any thread.
    sim::SeededRandom r((uint64_t{seed} << 40) ^ static_cast<uint64_t>(fullSeq));
    return r.chance(lossRate);
}

// A fresh simulator now and then keeps its record of sent frames short.
constexpr int64_t kFramesPerSimulator = 32;

}  // namespace

FramePlan::FramePlan(const BenchStream& stream, int64_t frames, int64_t tailFrames, double rateMbit,
                     double lossRate, uint32_t seed, int threads)
    : frames_(static_cast<size_t>(frames)) {
    // Nanoseconds per byte at rateMbit megabits per second; for example, 80 Mbit/s gives 8000 / 80
    // = 100 ns per byte.
    const double nsPerByte = 8000.0 / rateMbit;
    // Sequence numbers and wire offsets of each frame are known ahead, so threads can each
    // seal their own range.
    std::vector<int64_t> firstSeq(static_cast<size_t>(frames) + 1, 0);
    for (int64_t i = 0; i < frames; ++i) {
        // Prefix sum: firstSeq[i] counts the packets of every frame before i, and firstSeq[frames]
        // is the run's total.
        firstSeq[i + 1] = firstSeq[i] + stream.packetsOf(i);
    }
    // Frames from tailFrom on are never dropped; when tailFrames exceeds frames, no frame is.
    const int64_t tailFrom = std::max<int64_t>(0, frames - tailFrames);
    // Ceiling division; for example, 10 frames on 4 threads gives ranges of 3, 3, 3 and 1.
    const int64_t per = (frames + threads - 1) / std::max(threads, 1);
    std::vector<std::jthread> workers;
    for (int64_t first = 0; first < frames; first += per) {
        const int64_t last = std::min(frames, first + per);
        workers.emplace_back([=, this, &stream, &firstSeq] {
            // A range's starting byte offset counts every earlier datagram as kDatagramBytes long.
            build(stream, first, last, firstSeq[first], tailFrom, nsPerByte,
                  firstSeq[first] * BenchStream::kDatagramBytes, lossRate, seed);
        });
    }
    // Destroying the jthreads joins them, so every range is built before the totals are summed.
    workers.clear();
    for (const Frame& f : frames_) {
        datagrams_ += static_cast<int64_t>(f.kept.size());
        for (const auto& d : f.kept) {
            bytes_ += static_cast<int64_t>(d.size());
        }
    }
}

void FramePlan::build(const BenchStream& stream, int64_t first, int64_t last, int64_t firstSeq,
                      int64_t tailFrom, double nsPerByte, int64_t bytesBefore, double lossRate,
                      uint32_t seed) {
    int64_t offset = bytesBefore;
    // Each chunk of up to kFramesPerSimulator frames gets a new simulator, which starts at the
    // sequence where the previous chunk stopped.
    for (int64_t chunk = first; chunk < last; chunk += kFramesPerSimulator) {
        sim::StreamConfig config = stream.config();
        config.firstSeq = firstSeq;
        sim::StreamSimulator simulator(config);
        for (int64_t i = chunk; i < std::min(last, chunk + kFramesPerSimulator); ++i) {
            Frame& frame = frames_[static_cast<size_t>(i)];
            const std::vector<sim::Datagram> datagrams = simulator.sendFrame(stream.frame(i), i, i);
            const sim::SentFrame& sent = simulator.sentFrames().back();
            std::vector<int32_t> arrived(sent.blocks.size(), 0);
            size_t blocksComplete = 0;
            std::set<int64_t> lost;
            for (const sim::Datagram& d : datagrams) {
                // The due time comes from the byte offset before this datagram. Dropped datagrams
                // still advance the offset, so loss leaves gaps in the schedule instead of pulling
                // later datagrams forward.
                const auto due = static_cast<int64_t>(static_cast<double>(offset) * nsPerByte);
                offset += static_cast<int64_t>(d.bytes.size());
                if (i < tailFrom && dropped(d.fullSeq, lossRate, seed)) {
                    lost.insert(d.fullSeq);
                    continue;
                }
                const auto block = static_cast<size_t>(d.block);
                // Because of short-circuiting, blocksComplete grows only when a block reaches
                // exactly its media count. The datagram that completes the last block becomes the
                // frame's completing one.
                if (++arrived[block] == sent.blocks[block].mediaCount &&
                    ++blocksComplete == sent.blocks.size()) {
                    frame.completing = frame.kept.size();
                }
                frame.dueNs.push_back(due);
                frame.kept.push_back(d.bytes);
            }
            // If some block never got enough packets, the last kept datagram counts as completing;
            // a frame with nothing kept keeps 0.
            if (blocksComplete < sent.blocks.size() && !frame.kept.empty()) {
                frame.completing = frame.kept.size() - 1;
            }
            frame.recoverable = sim::assessLoss(sent, lost).intact();
        }
        // The next chunk continues from wherever this simulator's sequence stopped.
        firstSeq = simulator.nextSeq();
    }
}

}  // namespace tamor::bench
