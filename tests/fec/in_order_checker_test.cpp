#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rxlib/data/sequence_number.h"
#include "tests/fec/chain_fixture.h"
#include "tests/soak/call_watchdog.h"

namespace tamor::fectest {
namespace {

// A packet without FEC: its header opens a frame of `tms` slices; pieces without a header of
// their own share it and follow with seqNum + 1, + 2, ...
struct NoFecFrame {
    NoFecFrame(int32_t seq, int32_t tms, int64_t pts) {
        auto h = std::make_shared<TamorHeader>();
        h->seq = seq;
        h->seqb = seq;
        h->tms = tms;
        h->pts = pts;
        h->ptype = 0x80;
        h->fullSeqNum = SequenceNumber::fromWire(0, seq);
        h->seqNumBase = h->fullSeqNum;
        header = h;
    }
    // Piece k (0 = the packet with the header); payload bytes tell frame and piece.
    PacketDataInfo piece(int32_t k, int64_t packetIndex) const {
        WirePacket w{header, std::vector<uint8_t>(100, static_cast<uint8_t>(header->seq + k))};
        PacketDataInfo p = toPacketData(w, packetIndex);
        p.seqNum = header->fullSeqNum + k;
        return p;
    }
    TamorHeaderRef header;
};

struct Received {
    std::vector<int64_t> sliceIndices;
    std::vector<uint8_t> firstBytes;
    std::vector<bool> lastFlags;
};

class SliceLog : public RecordingChain {
  public:
    void restore(const MediaSliceInfo& slice, int32_t lost) override {
        got.sliceIndices.push_back(slice.sliceIndex);
        got.firstBytes.push_back(slice.size > 0 ? *slice.addressAt(0) : 0);
        got.lastFlags.push_back(slice.isLast);
        RecordingChain::restore(slice, lost);
    }
    Received got;
};

struct Audio {
    Audio() : ring(Buffer::create(1 << 20)), checker(StreamKind::Audio, ring, out) {}
    SliceLog out;
    Buffer ring;
    InOrderChecker checker;
};

TEST(InOrderChecker, PacketsAreTakenInIndexOrder) {
    Audio a;
    NoFecFrame f0(10, 1, 1), f1(11, 1, 2), f2(12, 1, 3);
    a.checker.request(f0.piece(0, 0));
    a.checker.request(f2.piece(0, 2));
    EXPECT_EQ(a.checker.parkedCount(), 1);
    a.checker.request(f1.piece(0, 1));
    EXPECT_EQ(a.checker.parkedCount(), 0);
    EXPECT_EQ(a.out.got.firstBytes, (std::vector<uint8_t>{10, 11, 12}));
    EXPECT_EQ(a.out.got.sliceIndices, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(a.checker.stream().format, 0x801);
}

TEST(InOrderChecker, FailedDecryptionConsumesItsIndex) {
    Audio a;
    NoFecFrame f0(10, 1, 1), f1(11, 1, 2), f2(12, 1, 3), f3(13, 1, 4);
    a.checker.request(f0.piece(0, 0));
    a.checker.request(f2.piece(0, 2));
    a.checker.decryptFailed(f1.piece(0, 1));  // its turn: releases 2
    EXPECT_EQ(a.checker.lastIndex(), 2);
    a.checker.decryptFailed(f3.piece(0, 4));  // early: parked as a placeholder
    EXPECT_EQ(a.checker.parkedCount(), 1);
    a.checker.request(f3.piece(0, 3));
    EXPECT_EQ(a.checker.lastIndex(), 4);
    EXPECT_EQ(a.out.got.firstBytes, (std::vector<uint8_t>{10, 12, 13}));
}

TEST(InOrderChecker, FullParkingDeclaresTheMissingIndicesLost) {
    Audio a;
    std::vector<NoFecFrame> frames;
    for (int32_t i = 0; i < 40; ++i) {
        frames.emplace_back(100 + i, 1, i + 1);
    }
    a.checker.request(frames[0].piece(0, 0));
    // Index 1 and 2 never come; 3 .. 34 fill the 32 slots.
    for (int64_t n = 3; n <= 34; ++n) {
        a.checker.request(frames[n].piece(0, n));
    }
    EXPECT_EQ(a.checker.parkedCount(), 32);
    EXPECT_EQ(a.out.got.firstBytes.size(), 1u);
    // The 33rd early packet: 1 and 2 are declared lost and everything parked is taken.
    a.checker.request(frames[35].piece(0, 35));
    EXPECT_EQ(a.checker.parkedCount(), 0);
    EXPECT_EQ(a.checker.lastIndex(), 35);
    EXPECT_EQ(a.checker.skippedIndices(), 2);
    EXPECT_EQ(a.out.got.firstBytes.size(), 34u);
    // A straggler of the skipped range is refused.
    a.checker.request(frames[1].piece(0, 1));
    EXPECT_EQ(a.out.drops(DropReason::StaleIndex), 1);
}

TEST(InOrderChecker, OverflowingPacketBelowAllParkedOnesIsTakenFirst) {
    Audio a;
    std::vector<NoFecFrame> frames;
    for (int32_t i = 0; i < 40; ++i) {
        frames.emplace_back(100 + i, 1, i + 1);
    }
    for (int64_t n = 5; n <= 36; ++n) {
        a.checker.request(frames[n].piece(0, n));
    }
    a.checker.request(frames[2].piece(0, 2));  // 0 and 1 lost, 2 taken, then 3, 4 still missing
    EXPECT_EQ(a.checker.lastIndex(), 2);
    EXPECT_EQ(a.checker.parkedCount(), 32);
    EXPECT_EQ(a.checker.skippedIndices(), 2);
    a.checker.request(frames[3].piece(0, 3));
    a.checker.request(frames[4].piece(0, 4));
    EXPECT_EQ(a.checker.lastIndex(), 36);
    EXPECT_EQ(a.checker.parkedCount(), 0);
}

TEST(InOrderChecker, DuplicateIndexIsNotParkedTwice) {
    Audio a;
    NoFecFrame f(10, 1, 1);
    a.checker.request(f.piece(0, 5));
    a.checker.request(f.piece(0, 5));
    EXPECT_EQ(a.checker.parkedCount(), 1);
    EXPECT_EQ(a.out.drops(DropReason::DuplicateIndex), 1);
}

TEST(InOrderChecker, NoFecFramesOfPiecesEndAtTheirSliceCount) {
    Audio a;
    NoFecFrame f0(10, 3, 1), f1(14, 0, 2);  // f1 after the numbers of all four pieces
    int64_t n = 0;
    a.checker.request(f0.piece(0, n++));
    a.checker.request(f0.piece(1, n++));
    a.checker.request(f0.piece(2, n++));
    a.checker.request(f0.piece(3, n++));  // one piece too many: no frame in progress
    a.checker.request(f1.piece(0, n++));  // tms 0 counts as one slice
    EXPECT_EQ(a.out.got.lastFlags, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(a.out.drops(DropReason::NoFrameInProgress), 1);
    ASSERT_EQ(a.out.delivered.size(), 2u);
    EXPECT_EQ(a.out.delivered[0].bytes.size(), 300u);
}

TEST(InOrderChecker, PiecesOfAFrameWhoseHeadFailedAreNotAppendedToAnother) {
    Audio a;
    NoFecFrame f0(10, 3, 1), f1(11, 3, 2);
    int64_t n = 0;
    a.checker.request(f0.piece(0, n++));
    a.checker.request(f0.piece(1, n++));
    a.checker.decryptFailed(f0.piece(2, n++));  // f0 stays open
    a.checker.decryptFailed(f1.piece(0, n++));  // f1's head lost
    a.checker.request(f1.piece(1, n++));
    a.checker.request(f1.piece(2, n++));
    EXPECT_EQ(a.out.drops(DropReason::ForeignPiece), 2);
    EXPECT_TRUE(a.out.delivered.empty());
}

// A frame of three pieces whose second failed decryption, then pieces under its header with the
// numbers after it (the next frame's, whose header was lost): the frame is cut at the gap, never
// completed by another frame's piece.
TEST(InOrderChecker, AFrameThatLostAPieceIsNotCompletedByPiecesAfterIt) {
    Audio a;
    const NoFecFrame f(10, 3, 1);
    int64_t n = 0;
    a.checker.request(f.piece(0, n++));
    a.checker.decryptFailed(f.piece(1, n++));
    a.checker.request(f.piece(2, n++));
    a.checker.request(f.piece(3, n++));  // one past the frame's slices
    const NoFecFrame next(14, 1, 2);
    a.checker.request(next.piece(0, n++));
    EXPECT_EQ(a.out.drops(DropReason::PieceAfterGap), 1);
    EXPECT_EQ(a.out.drops(DropReason::NoFrameInProgress), 1);
    ASSERT_EQ(a.out.delivered.size(), 1u);
    EXPECT_EQ(a.out.delivered[0].pts, 2);
}

// Frames of two slices numbered 100 .. 159 (some of them lost), then frames of two slices from
// `from` on: a camera that restarts within the reorder depth of its newest (new pts), or late
// packets with their pieces (the pts they were sent with).
TEST(InOrderChecker, RunJustBehindTheNewestIsTakenAfterAllOnceConfirmed) {
    struct Case {
        const char* name;
        int32_t from;
        int32_t frames;
        bool late;               // the frames as sent before, not a new run's
        int32_t lostFrom;        // the first run's frames from here ...
        int32_t lostTo;          // ... to here were lost
        bool firstRunGoesOn;     // then the first run's next frame, 160, of one slice
        int64_t lateDrops;       // afterwards
        int64_t drops;           // for any reason
        int32_t newSlicesTaken;  // of the run from `from`
    };
    const Case cases[] = {
        // Numbers taken before with other pts: three frames confirm it.
        {"restart confirmed", 120, 16, false, 0, 0, false, 0, 0, 32},
        {"restart confirmed in three", 120, 3, false, 0, 0, false, 0, 0, 6},
        // Its frames go on at once, none held as a jump near the old numbers.
        {"restart confirmed, then its frames go on", 40, 24, false, 0, 0, false, 0, 0, 48},
        // Among numbers never taken, nothing tells the run from late packets but its length.
        {"one short of confirmed, then the first run goes on", 120, 15, false, 120, 152, true, 30,
         30, 0},
        {"confirmed among numbers never taken", 120, 16, false, 120, 152, false, 0, 0, 32},
        // A late header is dropped, and its piece with it.
        {"late frames, then the first run goes on", 110, 5, true, 0, 0, true, 10, 10, 0},
        {"late frames up to the newest", 150, 5, true, 0, 0, false, 10, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Audio a;
        int64_t n = 0;
        std::vector<uint8_t> expected;
        for (int32_t seq = 100; seq < 160; seq += 2) {
            if (seq >= c.lostFrom && seq < c.lostTo) {
                continue;
            }
            const NoFecFrame f(seq, 2, seq);
            a.checker.request(f.piece(0, n++));
            a.checker.request(f.piece(1, n++));
            expected.insert(expected.end(),
                            {static_cast<uint8_t>(seq), static_cast<uint8_t>(seq + 1)});
        }
        for (int32_t i = 0; i < c.frames; ++i) {
            const int32_t seq = c.from + 2 * i;
            const NoFecFrame f(seq, 2, c.late ? seq : 1000 + i);
            a.checker.request(f.piece(0, n++));
            a.checker.request(f.piece(1, n++));
        }
        for (int32_t k = 0; k < c.newSlicesTaken; ++k) {
            expected.push_back(static_cast<uint8_t>(c.from + k));
        }
        if (c.firstRunGoesOn) {
            const NoFecFrame f(160, 1, 2000);
            a.checker.request(f.piece(0, n++));
            expected.push_back(160);
        }
        EXPECT_EQ(a.out.drops(DropReason::LateSequence), c.lateDrops);
        EXPECT_EQ(a.out.totalDrops(), c.drops);
        EXPECT_EQ(a.out.got.firstBytes, expected);
    }
}

// A camera without FEC (frames of up to six pieces, as on USB) that restarts its numbering again
// and again: just behind its newest, to the numbers it just sent, far back, far ahead, or just
// ahead. Nothing is lost or impaired, so every frame of every run leaves exact, once, in order,
// and none is left held once the stream ends.
TEST(InOrderChecker, RepeatedRestartsOfFramesOfPiecesLoseNoFrame) {
    soak::CallWatchdog watchdog(std::chrono::seconds(120));
    for (uint64_t seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const auto guard = watchdog.watch(0, "a seed of the restarting camera without FEC");
        std::mt19937_64 rng(seed * 7919 + 5);
        const auto below = [&](int64_t n) { return static_cast<int64_t>(rng() % n); };
        Audio a;
        int64_t index = 0;
        int64_t pts = 0;
        std::vector<int64_t> sentPts;
        std::vector<std::vector<uint8_t>> sentBytes;
        int64_t next = (int64_t{1} << 29) + below(int64_t{1} << 28);
        int64_t runFirst = next;
        const int64_t runs = 2 + below(4);
        for (int64_t run = 0; run < runs; ++run) {
            if (run > 0) {
                const int64_t newest = next - 1;
                switch (below(5)) {
                    case 0:  // just behind the newest
                        next = newest - 100 - below(SequenceTracker::REORDER_DEPTH - 100);
                        break;
                    case 1:  // the numbers just sent
                        next = runFirst;
                        break;
                    case 2:  // far back
                        next = newest - 5000 - below(100'000);
                        break;
                    case 3:  // far ahead
                        next = newest + SequenceTracker::MAX_GAP + 1 + below(int64_t{1} << 27);
                        break;
                    default:  // just ahead
                        next = newest + 1 + below(3);
                        break;
                }
            }
            runFirst = next;
            // Enough frames to confirm a restart, spanning more numbers than its run.
            for (int64_t f = 0; f < 20 || next - runFirst < 100; ++f) {
                const auto tms = static_cast<int32_t>(1 + below(6));
                const NoFecFrame frame(static_cast<int32_t>(next), tms, ++pts);
                std::vector<uint8_t> bytes;
                for (int32_t k = 0; k < tms; ++k) {
                    a.checker.request(frame.piece(k, index++));
                    bytes.insert(bytes.end(), 100, static_cast<uint8_t>(next + k));
                }
                sentPts.push_back(pts);
                sentBytes.push_back(std::move(bytes));
                next += tms;
            }
        }
        std::vector<int64_t> gotPts;
        for (const fectest::DeliveredFrame& f : a.out.delivered) {
            gotPts.push_back(f.pts);
            ASSERT_GT(f.pts, 0);
            ASSERT_LE(f.pts, pts);
            EXPECT_EQ(f.lost, 0) << "pts " << f.pts;
            EXPECT_EQ(f.bytes, sentBytes[static_cast<size_t>(f.pts - 1)]) << "pts " << f.pts;
        }
        EXPECT_EQ(gotPts, sentPts);
        EXPECT_EQ(a.out.totalDrops(), 0);
        if (HasFailure()) {
            break;
        }
    }
}

// A camera restarts its numbering in the middle of a frame of three blocks and sends that frame
// again from its start under the new numbers: the new blocks begin the frame anew, they do not
// go on with the cut one (which would leave with its first block twice and its last one missing,
// marked clean).
TEST(InOrderChecker, FrameSentAgainAfterARestartIsNotJoinedToItsCutStart) {
    const int64_t oldFirst[] = {5000, 200};  // far back, just behind the newest
    for (const int64_t first : oldFirst) {
        SCOPED_TRACE("first run from " + std::to_string(first));
        Chain chain;
        FecStreamBuilder oldRun({10, 2, false, first});
        oldRun.addFrames(5, 2);
        oldRun.addFrame(6, 20 * oldRun.unitSize());
        // Up to the cut frame's first block.
        const std::vector<WirePacket>& sent = oldRun.packets();
        chain.feedAll({sent.begin(), sent.end() - 16});
        FecStreamBuilder newRun({10, 2, false, 0});
        newRun.addFrame(6, 20 * newRun.unitSize());
        newRun.addFrames(3, 2);
        chain.feedAll(newRun.packets());
        // The cut frame leaves with its loss, then the frame sent again, exact.
        std::vector<int64_t> pts;
        for (size_t i = 0; i < chain.out.delivered.size(); ++i) {
            const DeliveredFrame& f = chain.out.delivered[i];
            pts.push_back(f.pts);
            const FecStreamBuilder& run = i < 6 ? oldRun : newRun;
            if (i == 5) {
                EXPECT_GT(f.lost, 0);
            } else {
                EXPECT_EQ(f.lost, 0) << "pts " << f.pts;
                EXPECT_EQ(f.bytes, run.frames().at(f.pts)) << "pts " << f.pts;
            }
        }
        EXPECT_EQ(pts, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 6, 7, 8, 9}));
    }
}

TEST(InOrderChecker, LateAndDuplicateNoFecPacketsAreDropped) {
    Audio a;
    NoFecFrame f0(10, 1, 1), f1(11, 1, 2), f2(12, 1, 3);
    int64_t n = 0;
    a.checker.request(f0.piece(0, n++));
    a.checker.request(f2.piece(0, n++));
    a.checker.request(f1.piece(0, n++));  // late
    a.checker.request(f2.piece(0, n++));  // duplicate
    EXPECT_EQ(a.out.drops(DropReason::LateSequence), 2);
    EXPECT_EQ(a.out.got.firstBytes, (std::vector<uint8_t>{10, 12}));
}

// A frame of three slices whose first two packets come again while it is open, or after it:
// the repeated piece is dropped with its header, never taken as the frame's next slice.
TEST(InOrderChecker, RepeatedPiecesAreNotTakenIntoTheOpenFrame) {
    struct Case {
        const char* name;
        std::vector<int32_t> pieces;  // of the frame, in arrival order
    };
    const Case cases[] = {
        {"repeated while open", {0, 1, 0, 1, 2}},
        {"repeated after it", {0, 1, 2, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Audio a;
        const NoFecFrame f(10, 3, 1);
        int64_t n = 0;
        for (int32_t k : c.pieces) {
            a.checker.request(f.piece(k, n++));
        }
        const NoFecFrame next(13, 1, 2);
        a.checker.request(next.piece(0, n++));
        EXPECT_EQ(a.out.totalDrops(), static_cast<int64_t>(c.pieces.size()) - 3);
        EXPECT_EQ(a.out.got.firstBytes, (std::vector<uint8_t>{10, 11, 12, 13}));
        ASSERT_EQ(a.out.delivered.size(), 2u);
        EXPECT_EQ(a.out.delivered[0].bytes.size(), 300u);
    }
}

TEST(InOrderChecker, NoFecGapAcrossTheRolloverIsNotLate) {
    Audio a;
    NoFecFrame before(0x7FFFFFFE, 1, 1), after(1, 1, 2);
    a.checker.request(before.piece(0, 0));
    a.checker.request(after.piece(0, 1));
    EXPECT_EQ(a.out.totalDrops(), 0);
    EXPECT_EQ(a.out.delivered.size(), 2u);
}

TEST(InOrderChecker, StreamConstantsComeFromTheFirstPacketOfEachStart) {
    struct Case {
        int32_t kind;
        int32_t ptype;
        int32_t auth;
        int32_t format;
        int32_t unit;
    };
    for (const Case& c : {Case{1, 2, 0, 3, 1408}, Case{2, 0x80, 1, 0x801, 1376},
                          Case{3, 0x41, 0, 0x41, 1408}, Case{7, 5, 0, 0, 1408}}) {
        RecordingChain out;
        Buffer ring = Buffer::create(1 << 20);
        InOrderChecker checker(streamKindOf(c.kind), ring, out);
        for (int round = 0; round < 2; ++round) {
            auto h = std::make_shared<TamorHeader>();
            h->ptype = c.ptype + round;
            h->auth = c.auth;
            h->pp = 4;
            h->tms = 1;
            h->fullSeqNum = SequenceNumber(7);
            PacketDataInfo p = toPacketData({h, std::vector<uint8_t>(10)}, 0);
            checker.request(p);
            EXPECT_EQ(checker.stream().unitSize, c.unit);
            EXPECT_EQ(checker.stream().ppCount, 4);
            if (round == 0) {
                EXPECT_EQ(checker.stream().format, c.format);
            }
            checker.reset();
        }
    }
}

}  // namespace
}  // namespace tamor::fectest
