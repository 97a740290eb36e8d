/*
 * Seals frames on background threads into a ring of capacity_ slots while sender threads consume
 * them. Sealers claim 32-frame chunks from a shared counter, and frame i lives in slot i %
 * capacity_. Each slot's sealed and freed atomics pass it back and forth: a sealer waits until the
 * slot's previous frame is released and then publishes the new frame through sealed, while acquire
 * waits on sealed. The destructor sets stopping_ and wakes every slot, so sealers blocked on a
 * full ring return and can be joined.
 */
#include "bench/e2e/frame_ring.h"

#include <algorithm>
#include <set>

#include "testsupport/loss_assessment.h"
#include "testsupport/seeded_random.h"
#include "testsupport/stream_simulator.h"

namespace tamor::bench {

namespace {

bool dropped(int64_t fullSeq, double lossRate, uint32_t seed) {
    sim::SeededRandom r((uint64_t{seed} << 40) ^ static_cast<uint64_t>(fullSeq));
    return r.chance(lossRate);
}

// Frames a sealing thread takes at a time, each chunk with a fresh simulator (which keeps its
// record of sent frames short).
constexpr int64_t kChunkFrames = 32;

}  // namespace

FrameRing::FrameRing(const BenchStream& stream, const Settings& settings)
    : stream_(stream),
      settings_(settings),
      capacity_(
          std::clamp<int64_t>(settings.capacityFrames, 1, std::max<int64_t>(settings.frames, 1))),
      firstSeq_(static_cast<size_t>(settings.frames) + 1, 0),
      slots_(new Slot[static_cast<size_t>(capacity_)]) {
    // Sequence numbers of each frame are known ahead, so threads can each seal their own chunk.
    for (int64_t i = 0; i < settings_.frames; ++i) {
        // Prefix sum: firstSeq_[i] is the number of packets in all frames before i.
        firstSeq_[static_cast<size_t>(i) + 1] =
            firstSeq_[static_cast<size_t>(i)] + stream.packetsOf(i);
    }
    // At least one sealer starts even when sealers is zero or negative.
    for (int i = 0; i < std::max(settings_.sealers, 1); ++i) {
        sealers_.emplace_back([this] { seal(); });
    }
}

FrameRing::~FrameRing() {
    stopping_ = true;
    for (int64_t s = 0; s < capacity_; ++s) {
        // INT64_MAX satisfies every wait on freed, so each blocked sealer wakes, sees stopping_
        // and returns; clearing sealers_ then joins them.
        slots_[static_cast<size_t>(s)].freed.store(INT64_MAX);
        slots_[static_cast<size_t>(s)].freed.notify_all();
    }
    sealers_.clear();
}

void FrameRing::seal() {
    // With reuse, only the first capacity_ frames are sealed, and acquire maps later indices onto
    // them.
    const int64_t sealedFrames = settings_.reuse ? capacity_ : settings_.frames;
    // The fetch-add on nextChunk_ hands each chunk to one thread only; chunk c covers frames 32c
    // up to 32c + 31.
    for (int64_t chunk = nextChunk_++; chunk * kChunkFrames < sealedFrames && !stopping_;
         chunk = nextChunk_++) {
        sealChunk(chunk * kChunkFrames, std::min(sealedFrames, (chunk + 1) * kChunkFrames));
    }
}

void FrameRing::sealChunk(int64_t first, int64_t last) {
    sim::StreamConfig config = stream_.config();
    config.firstSeq = firstSeq(first);
    sim::StreamSimulator simulator(config);
    const int64_t tailFrom = std::max<int64_t>(0, settings_.frames - settings_.tailFrames);
    for (int64_t i = first; i < last; ++i) {
        Slot& slot = slots_[static_cast<size_t>(slotOf(i))];
        // The frame this slot held before must have gone out.
        for (int64_t freed = slot.freed.load(); freed < i - capacity_; freed = slot.freed.load()) {
            slot.freed.wait(freed);
        }
        // The wake may have come from the destructor, in which case nothing more is written.
        if (stopping_) {
            return;
        }
        Frame frame;
        const std::vector<sim::Datagram> datagrams = simulator.sendFrame(stream_.frame(i), i, i);
        const sim::SentFrame& sent = simulator.sentFrames().back();
        std::vector<int32_t> arrived(sent.blocks.size(), 0);
        size_t blocksComplete = 0;
        std::set<int64_t> lost;
        for (size_t p = 0; p < datagrams.size(); ++p) {
            const sim::Datagram& d = datagrams[p];
            if (i < tailFrom && dropped(d.fullSeq, settings_.lossRate, settings_.seed)) {
                lost.insert(d.fullSeq);
                continue;
            }
            const auto block = static_cast<size_t>(d.block);
            if (++arrived[block] == sent.blocks[block].mediaCount &&
                ++blocksComplete == sent.blocks.size()) {
                frame.completing = frame.kept.size();
            }
            // position counts among all the frame's packets, dropped ones included, so send times
            // keep the gaps that loss leaves.
            frame.position.push_back(static_cast<int32_t>(p));
            frame.kept.push_back(d.bytes);
        }
        if (blocksComplete < sent.blocks.size() && !frame.kept.empty()) {
            frame.completing = frame.kept.size() - 1;
        }
        frame.recoverable = sim::assessLoss(sent, lost).intact();
        slot.frame = std::move(frame);
        // The frame is stored before sealed is published, so an acquire that sees index i also
        // sees that frame's bytes.
        slot.sealed.store(i);
        slot.sealed.notify_all();
    }
}

void FrameRing::waitFilled() const {
    // Waits for the first capacity_ frames, or for every frame when the run is shorter; with
    // reuse, those are all the frames that get sealed.
    const int64_t filled = std::min(capacity_, settings_.frames);
    for (int64_t i = 0; i < filled; ++i) {
        acquire(i);
    }
}

const FrameRing::Frame& FrameRing::acquire(int64_t index) const {
    // With reuse, frame index sends the bytes of the ring's frame index % capacity.
    const int64_t held = settings_.reuse ? index % capacity_ : index;
    const Slot& slot = slots_[static_cast<size_t>(slotOf(held))];
    // Waits until the slot holds held or a later frame.
    for (int64_t sealed = slot.sealed.load(); sealed < held; sealed = slot.sealed.load()) {
        slot.sealed.wait(sealed);
    }
    return slot.frame;
}

void FrameRing::release(int64_t index) {
    if (settings_.reuse) {
        // With reuse, slots are never overwritten, so there is nothing to free.
        return;
    }
    Slot& slot = slots_[static_cast<size_t>(slotOf(index))];
    // Wakes a sealer waiting to put frame index + capacity_ into this slot.
    slot.freed.store(index);
    slot.freed.notify_all();
}

}  // namespace tamor::bench
