#include "rxlib/analyser/frame_end_hint.h"
#include "rxlib/data/datagram_print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "rxlib/data/buffer.h"
#include "rxlib/utils/frame_wake_gate.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

// A camera's FEC stream of frames of these slice counts (a short last block where the count is
// not a multiple of the block's media slices), cut by the simulator.
struct SentStream {
    std::vector<sim::Datagram> datagrams;
    std::vector<sim::SentFrame> frames;
};

SentStream sendFrames(const std::vector<int32_t>& slices) {
    sim::StreamConfig config;
    config.fecMediaPerBlock = 10;
    config.fecParity = 2;
    sim::StreamSimulator camera(config);
    SentStream s;
    for (size_t i = 0; i < slices.size(); ++i) {
        const std::vector<uint8_t> frame(static_cast<size_t>(slices[i]) * sim::kUnitSize - 5,
                                         static_cast<uint8_t>(i));
        for (sim::Datagram& d : camera.sendFrame(frame, 3000 * static_cast<int64_t>(i), 0)) {
            s.datagrams.push_back(std::move(d));
        }
    }
    s.frames = camera.sentFrames();
    return s;
}

uint64_t printOf(const sim::Datagram& d) {
    return datagramPrint(d.bytes.data(), static_cast<int32_t>(d.bytes.size()));
}

TamorHeaderRef headerOf(const sim::Datagram& d) {
    Buffer b = Buffer::create(static_cast<int32_t>(d.bytes.size()));
    b.append(d.bytes, 0, static_cast<int32_t>(d.bytes.size()));
    return TamorHeader::parse(b);
}

// The hint of every datagram that arrives, in order; lost ones are left out.
std::vector<bool> hints(const SentStream& s, const std::set<int64_t>& lost) {
    FrameEndHint hint;
    std::vector<bool> out(s.datagrams.size(), false);
    for (size_t i = 0; i < s.datagrams.size(); ++i) {
        if (lost.count(s.datagrams[i].fullSeq) == 0) {
            const TamorHeaderRef h = headerOf(s.datagrams[i]);
            out[i] = hint.mayEndFrame(*h, SequenceNumber(s.datagrams[i].fullSeq),
                                      printOf(s.datagrams[i]));
        }
    }
    return out;
}

// Where the checker can close each frame, as a range of datagrams. It closes a block once as
// many of its packets came as it has media slices (at its last media slice when none is lost);
// one that never gets that far at its last parity packet or, when that is lost, at the next
// arrival; a frame at its last block. A frame beyond its parity's reach goes with a
// loss record from its last arrival on, and may wait for the next frame's end, as the restorer's
// queue lets it.
struct Range {
    size_t from = 0;
    size_t to = 0;
};

std::vector<Range> closers(const SentStream& s, const std::set<int64_t>& lost) {
    std::vector<Range> out(s.frames.size());
    std::vector<bool> recoverable(s.frames.size(), true);
    std::vector<std::optional<size_t>> lastArrival(s.frames.size());
    for (size_t i = 0; i < s.datagrams.size(); ++i) {
        if (lost.count(s.datagrams[i].fullSeq) == 0) {
            lastArrival[static_cast<size_t>(s.datagrams[i].frameIndex)] = i;
        }
    }
    const auto nextArrival = [&](size_t i) {
        while (i < s.datagrams.size() && lost.count(s.datagrams[i].fullSeq) != 0) {
            ++i;
        }
        return std::min(i, s.datagrams.size() - 1);
    };
    size_t i = 0;
    for (size_t f = 0; f < s.frames.size(); ++f) {
        for (const sim::SentBlock& block : s.frames[f].blocks) {
            const int32_t size = block.mediaCount + block.parityCount;
            int32_t missing = 0;
            int32_t arrived = 0;
            std::optional<size_t> rebuilt;
            for (int32_t p = 0; p < size; ++p) {
                if (lost.count(block.firstSeq + p) != 0) {
                    ++missing;
                } else if (++arrived == block.mediaCount) {
                    rebuilt = i + static_cast<size_t>(p);
                }
            }
            recoverable[f] = recoverable[f] && missing <= block.parityCount;
            const size_t end = i + static_cast<size_t>(size);
            const size_t at = rebuilt.value_or(nextArrival(end - 1));
            out[f] = {at, at};
            i = end;
        }
    }
    for (size_t f = s.frames.size(); f-- > 0;) {
        if (!recoverable[f]) {
            out[f] = {lastArrival[f].value_or(0),
                      f + 1 < s.frames.size() ? out[f + 1].to : s.datagrams.size() - 1};
        }
    }
    return out;
}

struct LossCase {
    const char* name;
    std::vector<int32_t> slices;
    std::set<int64_t> lost;  // sequence numbers
};

// Frames of 30 slices are three blocks of 12 packets (sequence numbers 0-35, 36-71, ...); 25
// slices make two blocks of 12 and one of 7.
const LossCase kLossCases[] = {
    {"no loss", {30, 30, 30, 30}, {}},
    {"short last blocks", {25, 25, 5, 25}, {}},
    {"lost media in the last block", {30, 30, 30}, {40, 65}},
    {"lost last media slice", {30, 30, 30}, {69}},
    {"lost parity in front of the last block", {30, 30, 30}, {59}},
    {"lost last parities of the last two blocks", {30, 30, 30}, {59, 71}},
    {"lost media and the last parity of the last block", {30, 30, 30}, {65, 71}},
    {"lost parity of a lossy last block", {30, 30, 30}, {60, 70, 71}},
    {"lost last block's tail", {30, 30, 30}, {69, 70, 71}},
    {"lost frame start", {30, 30, 30}, {36, 37}},
    {"lost whole first block", {30, 30, 30}, {36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47}},
    {"lost whole middle block", {30, 30, 30}, {48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59}},
    {"lost end and start across frames", {30, 30, 30}, {70, 71, 72, 73}},
    {"beyond parity", {30, 30, 30}, {61, 62, 63, 64}},
};

TEST(FrameEndHint, EveryPacketThatCanCloseAFrameMayEndIt) {
    for (const LossCase& c : kLossCases) {
        SCOPED_TRACE(c.name);
        const SentStream s = sendFrames(c.slices);
        const std::vector<bool> hinted = hints(s, c.lost);
        const std::vector<Range> close = closers(s, c.lost);
        for (size_t f = 0; f < close.size(); ++f) {
            SCOPED_TRACE(f);
            bool any = false;
            for (size_t i = close[f].from; i <= close[f].to; ++i) {
                any = any || hinted[i];
            }
            EXPECT_TRUE(any);
        }
    }
}

TEST(FrameEndHint, AFrameWithoutLossWakesOnceAtItsLastMediaSlice) {
    const SentStream s = sendFrames({30, 25, 5, 40, 30});
    const std::vector<bool> hinted = hints(s, {});
    for (size_t i = 0; i < s.datagrams.size(); ++i) {
        const sim::Datagram& d = s.datagrams[i];
        if (d.frameIndex == 0) {
            continue;  // the stream's first frame: its start is not known to be its start
        }
        const sim::SentFrame& frame = s.frames[static_cast<size_t>(d.frameIndex)];
        const bool lastMedia = d.block + 1 == static_cast<int32_t>(frame.blocks.size()) &&
                               d.position + 1 == frame.blocks.back().mediaCount;
        EXPECT_EQ(hinted[i], lastMedia) << "datagram " << i;
    }
}

// A camera that restarts its numbering just behind its newest: the run that confirms the restart
// is dropped as late and kept aside until then, and counted with the packet that confirms it, so
// the frames after it wake at their last media slice as any other.
TEST(FrameEndHint, ARestartJustBehindTheNewestCountsTheRunThatConfirmsIt) {
    sim::StreamConfig config;
    config.fecMediaPerBlock = 10;
    config.fecParity = 2;
    config.firstSeq = 1000;
    sim::StreamSimulator first(config);
    std::vector<sim::Datagram> datagrams;
    for (int64_t i = 0; i < 2; ++i) {
        const std::vector<uint8_t> frame(30 * sim::kUnitSize - 5, static_cast<uint8_t>(i));
        for (sim::Datagram& d : first.sendFrame(frame, 3000 * i, 0)) {
            datagrams.push_back(std::move(d));
        }
    }
    const size_t restart = datagrams.size();
    config.firstSeq = 1000;  // 72 behind the newest
    sim::StreamSimulator second(config);
    for (int64_t i = 0; i < 6; ++i) {
        const std::vector<uint8_t> frame(5 * sim::kUnitSize - 5, static_cast<uint8_t>(i));
        for (sim::Datagram& d : second.sendFrame(frame, 100'000 + 3000 * i, 0)) {
            datagrams.push_back(std::move(d));
        }
    }
    FrameEndHint hint;
    // Its numbers were taken before with other pts: three of them confirm it.
    const size_t confirms = restart + SequenceTracker::PROBATION - 1;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const sim::Datagram& d = datagrams[i];
        const bool hinted = hint.mayEndFrame(*headerOf(d), SequenceNumber(d.fullSeq), printOf(d));
        if (i < confirms) {
            continue;  // the first run, and the run kept aside: each wakes the stage
        }
        // Five media slices and two parity packets a frame.
        const bool lastMedia = i == confirms || d.position == 4;
        EXPECT_EQ(hinted, lastMedia) << "datagram " << i - restart << " of the new run";
    }
}

TEST(FrameEndHint, WhatItCannotPlaceMayEndAFrame) {
    const SentStream s = sendFrames({30, 30});
    FrameEndHint hint;
    for (size_t i = 0; i < 40; ++i) {
        hint.mayEndFrame(*headerOf(s.datagrams[i]), SequenceNumber(s.datagrams[i].fullSeq),
                         printOf(s.datagrams[i]));
    }
    const TamorHeader mid = *headerOf(s.datagrams[40]);
    // Out of order, a repeat, and a piece under an earlier header (another sequence number).
    EXPECT_TRUE(hint.mayEndFrame(*headerOf(s.datagrams[38]),
                                 SequenceNumber(s.datagrams[38].fullSeq),
                                 printOf(s.datagrams[38])));
    EXPECT_TRUE(hint.mayEndFrame(*headerOf(s.datagrams[38]),
                                 SequenceNumber(s.datagrams[38].fullSeq),
                                 printOf(s.datagrams[38])));
    EXPECT_TRUE(hint.mayEndFrame(mid, SequenceNumber(s.datagrams[40].fullSeq + 1),
                                 printOf(s.datagrams[40]) + 1));

    TamorHeader noFec = mid;
    noFec.fbs = 0;
    TamorHeader negativeParity = mid;
    negativeParity.pp = -2;
    TamorHeader noSlices = mid;
    noSlices.tms = 0;
    for (const TamorHeader* h : {&noFec, &negativeParity, &noSlices}) {
        FrameEndHint fresh;
        for (size_t i = 0; i < 40; ++i) {
            fresh.mayEndFrame(*headerOf(s.datagrams[i]), SequenceNumber(s.datagrams[i].fullSeq),
                              printOf(s.datagrams[i]));
        }
        EXPECT_TRUE(fresh.mayEndFrame(*h, SequenceNumber(s.datagrams[40].fullSeq),
                                      printOf(s.datagrams[40])));
    }
}

// Frames cut into blocks of other sizes than the simulator's: the media slices of each block.
TEST(FrameEndHint, BlocksOfChangingSizeEndTheirFrameAtTheLastOne) {
    const std::vector<std::vector<int32_t>> layouts = {{5, 10, 5}, {10, 5, 10}, {5, 5, 10}, {12}};
    constexpr int32_t kParity = 2;
    FrameEndHint hint;
    int64_t seq = 0;
    for (size_t f = 0; f < 2 * layouts.size(); ++f) {
        const std::vector<int32_t>& blocks = layouts[f % layouts.size()];
        int32_t tms = 0;
        for (int32_t media : blocks) {
            tms += media;
        }
        for (size_t b = 0; b < blocks.size(); ++b) {
            const int64_t base = seq;
            for (int32_t pos = 0; pos < blocks[b] + kParity; ++pos) {
                TamorHeader h;
                h.pts = static_cast<int64_t>(f) * 3000;
                h.fullSeqNum = SequenceNumber(seq);
                h.seqNumBase = SequenceNumber(base);
                h.fbs = blocks[b] + kParity;
                h.pp = kParity;
                h.tms = tms;
                const bool hinted =
                    hint.mayEndFrame(h, SequenceNumber(seq), static_cast<uint64_t>(seq) + 1);
                ++seq;
                if (b + 1 == blocks.size() && pos == blocks[b] - 1) {
                    EXPECT_TRUE(hinted) << "frame " << f;
                }
            }
        }
    }
}

// The count that lets the receiving thread sleep until a frame's end: from every packet of a
// frame whose layout is known, the packets up to the one that completes it.
TEST(FrameEndHint, CountsThePacketsUpToTheFrameEnd) {
    const struct {
        const char* name;
        std::vector<int32_t> slices;
        std::set<int64_t> lost;
    } cases[] = {
        {"no loss", {30, 25, 5, 40, 30}, {}},
        {"lost media in the last block", {30, 30, 30}, {40, 65}},
        {"lost parity of a lossy last block", {30, 30, 30}, {60, 70, 71}},
        {"lost parity in front of the last block", {30, 30, 30}, {59}},
        {"lost media and the last parity of the last block", {30, 30, 30}, {65, 71}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SentStream s = sendFrames(c.slices);
        FrameEndHint hint;
        for (size_t i = 0; i < s.datagrams.size(); ++i) {
            const sim::Datagram& d = s.datagrams[i];
            if (c.lost.count(d.fullSeq) != 0) {
                continue;
            }
            const TamorHeaderRef h = headerOf(d);
            hint.mayEndFrame(*h, SequenceNumber(d.fullSeq), printOf(d));
            const int64_t count = hint.packetsToFrameEnd(*h, SequenceNumber(d.fullSeq));
            const sim::SentFrame& frame = s.frames[static_cast<size_t>(d.frameIndex)];
            // A frame's start is known when its first packet came right after the one before.
            const int64_t start = frame.blocks.front().firstSeq;
            if (d.frameIndex == 0 || c.lost.count(start) != 0 || c.lost.count(start - 1) != 0) {
                EXPECT_EQ(count, 0) << "datagram " << i;
                continue;
            }
            const sim::SentBlock& last = frame.blocks.back();
            int32_t arrived = 0;
            for (int64_t seq = last.firstSeq; seq <= d.fullSeq; ++seq) {
                arrived += c.lost.count(seq) == 0 ? 1 : 0;
            }
            // Awaited is the packet with which as many of the last block came as it has media
            // slices, if no more is lost (its last media slice when none was), at most its last
            // parity packet; past them nothing of the frame is.
            const int64_t awaited =
                d.fullSeq < last.firstSeq
                    ? last.firstSeq + last.mediaCount - 1
                    : std::min<int64_t>(d.fullSeq + std::max(0, last.mediaCount - arrived),
                                        last.firstSeq + last.mediaCount + last.parityCount - 1);
            EXPECT_EQ(count, std::max<int64_t>(0, awaited - d.fullSeq)) << "datagram " << i;
        }
    }
}

// A packet the checker refuses (it failed verification, or its payload was bad) may come ahead
// of its block's packets; those behind it are taken then, and the block ends as if it had not
// come: at its last media slice, and counted towards it.
TEST(FrameEndHint, ARefusedPacketAheadLeavesTheEndWhereItWas) {
    const SentStream s = sendFrames({30, 30});
    const sim::SentBlock& last = s.frames.back().blocks.back();
    const int64_t endSeq = last.firstSeq + last.mediaCount - 1;
    const int64_t refused = last.firstSeq + 4;
    ASSERT_EQ(s.datagrams[static_cast<size_t>(refused)].fullSeq, refused);
    FrameEndHint hint;
    for (const sim::Datagram& d : s.datagrams) {
        const TamorHeaderRef h = headerOf(d);
        const bool mayEnd = hint.mayEndFrame(*h, SequenceNumber(d.fullSeq), printOf(d));
        if (d.fullSeq == last.firstSeq + 1) {
            const sim::Datagram& copy = s.datagrams[static_cast<size_t>(refused)];
            hint.mayEndFrame(*headerOf(copy), SequenceNumber(copy.fullSeq), printOf(copy));
        }
        if (d.fullSeq <= refused || d.fullSeq > endSeq) {
            continue;  // behind the refused one, every packet may end the frame
        }
        EXPECT_EQ(mayEnd, d.fullSeq == endSeq) << "datagram " << d.fullSeq;
        if (!mayEnd) {
            EXPECT_EQ(hint.packetsToFrameEnd(*h, SequenceNumber(d.fullSeq)), endSeq - d.fullSeq)
                << "datagram " << d.fullSeq;
        }
    }
}

// Blocks of another size than the frame's first leave the end to be found by the hint alone.
TEST(FrameEndHint, DoesNotCountAcrossBlocksOfAnotherSize) {
    constexpr int32_t kParity = 2;
    const std::vector<int32_t> blocks = {5, 10, 5};
    FrameEndHint hint;
    int64_t seq = 0;
    for (int64_t f = 0; f < 2; ++f) {
        for (size_t b = 0; b < blocks.size(); ++b) {
            const int64_t base = seq;
            for (int32_t pos = 0; pos < blocks[b] + kParity; ++pos) {
                TamorHeader h;
                h.pts = f * 3000;
                h.fullSeqNum = SequenceNumber(seq);
                h.seqNumBase = SequenceNumber(base);
                h.fbs = blocks[b] + kParity;
                h.pp = kParity;
                h.tms = 20;
                hint.mayEndFrame(h, SequenceNumber(seq), static_cast<uint64_t>(seq) + 1);
                if (f == 1 && b == 1) {
                    EXPECT_EQ(hint.packetsToFrameEnd(h, SequenceNumber(seq)), 0)
                        << "position " << pos;
                }
                ++seq;
            }
        }
    }
}

TEST(FrameWakeGate, WakesForAFrameEndAndAtLeastEveryMaxQuietPackets) {
    FrameWakeGate gate;
    EXPECT_TRUE(gate.wakes(true));
    for (int32_t i = 1; i < FrameWakeGate::kMaxQuietPackets; ++i) {
        ASSERT_FALSE(gate.wakes(false)) << i;
    }
    EXPECT_TRUE(gate.wakes(false));
    EXPECT_FALSE(gate.wakes(false));
    EXPECT_TRUE(gate.wakes(true));
    EXPECT_FALSE(gate.wakes(false));
}

// A packet's bound is counted from its receipt, not from its hand-off to the stage before, so
// its stays in the quiet hand-offs add up to one bound over the whole chain.
TEST(FrameWakeGate, APacketWakesTheNextStageOnceItOutstayedItsBound) {
    constexpr int64_t kReceived = 7'000'000'000;
    EXPECT_FALSE(FrameWakeGate::outstayed(kReceived, kReceived));
    EXPECT_FALSE(FrameWakeGate::outstayed(kReceived, kReceived + FrameWakeGate::kQuietBoundNs - 1));
    EXPECT_TRUE(FrameWakeGate::outstayed(kReceived, kReceived + FrameWakeGate::kQuietBoundNs));
    EXPECT_EQ(FrameWakeGate::kQuietBoundNs,
              std::chrono::duration_cast<std::chrono::nanoseconds>(Worker::kQuietBound).count());
}

}  // namespace
}  // namespace tamor
