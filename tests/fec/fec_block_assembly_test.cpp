#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fec/chain_fixture.h"

namespace tamor::fectest {
namespace {

// Lost counts of the delivered frames by pts.
std::map<int64_t, int32_t> lostByPts(const RecordingChain& out) {
    std::map<int64_t, int32_t> m;
    for (const DeliveredFrame& f : out.delivered) {
        m[f.pts] = f.lost;
    }
    return m;
}

struct LossFreeCase {
    std::string name;
    StreamShape shape;
    std::vector<int32_t> frameLengths;
};

TEST(FecBlockAssembly, LossFreeStreamsDeliverEveryFrameExactly) {
    const std::vector<LossFreeCase> cases = {
        {"fbs10pp2", {10, 2}, {1, 1408, 8 * 1408, 8 * 1408 + 100, 40 * 1408, 3}},
        {"auth unit", {10, 2, true}, {1376, 9 * 1376 - 5, 17}},
        {"fbs255pp5", {255, 5}, {250 * 1408, 600 * 1408 - 1}},
        {"no parity", {6, 0}, {6 * 1408, 13 * 1408 - 7}},
        {"one media per block", {4, 3}, {5 * 1408 - 1}},
    };
    for (const LossFreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FecStreamBuilder stream(c.shape);
        int64_t pts = 10;
        for (int32_t length : c.frameLengths) {
            stream.addFrame(pts++, length);
        }
        Chain chain;
        chain.feedAll(stream.packets());
        ASSERT_EQ(chain.out.delivered.size(), c.frameLengths.size());
        for (const DeliveredFrame& f : chain.out.delivered) {
            EXPECT_EQ(f.lost, 0);
        }
        expectCleanFramesExact(chain.out, stream);
        EXPECT_EQ(chain.out.blocksToRecoverer, 0);
        // Parity of a block that was complete without it is not a fault.
        EXPECT_EQ(chain.out.totalDrops(), 0);
        EXPECT_EQ(chain.checker.stream().unitSize, c.shape.auth ? 1376 : 1408);
        EXPECT_EQ(chain.checker.stream().ppCount, c.shape.pp);
    }
}

// fbs 10, pp 3, frames of 7, 14 and 7 units; the lossy block is one of the middle frame's:
//
//   F1: [m0..m6|p0 p1 p2]  F2: [m0..m6|p0 p1 p2] [m0..m6|p0 p1 p2]  F3: [m0..m6|p0 p1 p2]
//   packets 0..9           10..19                20..29             30..39
//
// Every set of 1..3 lost positions (media, parity, the block's first packet) is rebuilt.
TEST(FecBlockAssembly, EveryLossPatternUpToParityCountIsRecoveredExactly) {
    FecStreamBuilder stream({10, 3});
    stream.addFrame(1, 7 * 1408);
    stream.addFrame(2, 14 * 1408);
    stream.addFrame(3, 7 * 1408);
    int32_t patterns = 0;
    for (size_t blockStart : {size_t{10}, size_t{20}}) {
        for (uint32_t mask = 1; mask < (1u << 10); ++mask) {
            if (__builtin_popcount(mask) > 3) {
                continue;
            }
            std::set<size_t> lost;
            for (size_t pos = 0; pos < 10; ++pos) {
                if (mask & (1u << pos)) {
                    lost.insert(blockStart + pos);
                }
            }
            SCOPED_TRACE("block " + std::to_string(blockStart) + " mask " + std::to_string(mask));
            Chain chain;
            chain.feedAll(stream.packets(), lost);
            ASSERT_EQ(chain.out.delivered.size(), 3u);
            for (const DeliveredFrame& f : chain.out.delivered) {
                EXPECT_EQ(f.lost, 0);
            }
            expectCleanFramesExact(chain.out, stream);
            EXPECT_EQ(chain.out.recoveryFailures, 0);
            ++patterns;
        }
    }
    EXPECT_EQ(patterns, 2 * (10 + 45 + 120));
}

TEST(FecBlockAssembly, StreamWhoseFirstPacketIsLostIsRecovered) {
    FecStreamBuilder stream({10, 2});
    stream.addFrames(3, 8);
    for (const std::set<size_t>& lost : {std::set<size_t>{0}, std::set<size_t>{0, 1}}) {
        Chain chain;
        chain.feedAll(stream.packets(), lost);
        ASSERT_EQ(chain.out.delivered.size(), 3u);
        EXPECT_EQ(lostByPts(chain.out), (std::map<int64_t, int32_t>{{1, 0}, {2, 0}, {3, 0}}));
        expectCleanFramesExact(chain.out, stream);
    }
}

struct LossCase {
    std::string name;
    int32_t frameUnits;
    std::set<size_t> lost;                    // packet positions in the stream
    std::map<int64_t, int32_t> expectedLost;  // pts -> lost media slices of the delivered frame
    int64_t heavyLosses;
};

// fbs 10, pp 2 (8 media slices per block), three frames of `frameUnits` units each.
// With 16 units, two blocks per frame:
//
//   F1: B0 [m0 m1 m2 m3 m4 m5 m6 m7|p0 p1] B1 [..]   packets  0..19
//   F2: B2 [m0 m1 m2 m3 m4 m5 m6 m7|p0 p1] B3 [..]   packets 20..39
//   F3: B4 ..                        B5 ..            packets 40..59
//
// A frame that lost slices is delivered with exactly that many lost; one lost wholly is not
// delivered at all.
TEST(FecBlockAssembly, UnrecoverableLossesAreCountedExactly) {
    const std::vector<LossCase> cases = {
        {"3 media > m", 16, {21, 22, 23}, {{1, 0}, {2, 3}, {3, 0}}, 0},
        {"all parity only", 16, {28, 29}, {{1, 0}, {2, 0}, {3, 0}}, 0},
        {"all parity and 1 media", 16, {24, 28, 29}, {{1, 0}, {2, 1}, {3, 0}}, 0},
        {"last media and all parity", 16, {27, 28, 29}, {{1, 0}, {2, 1}, {3, 0}}, 0},
        {"last parity of a lossy block", 16, {23, 29}, {{1, 0}, {2, 0}, {3, 0}}, 0},
        {"frame's first block",
         16,
         {20, 21, 22, 23, 24, 25, 26, 27, 28, 29},
         {{1, 0}, {2, 8}, {3, 0}},
         1},
        {"frame's last block",
         16,
         {30, 31, 32, 33, 34, 35, 36, 37, 38, 39},
         {{1, 0}, {2, 8}, {3, 0}},
         1},
        {"whole frame",
         16,
         {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39},
         {{1, 0}, {3, 0}},
         1},
        // Four blocks per frame: F2 is packets 40..79.
        {"one middle block",
         32,
         {50, 51, 52, 53, 54, 55, 56, 57, 58, 59},
         {{1, 0}, {2, 8}, {3, 0}},
         1},
        {"two middle blocks",
         32,
         {50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69},
         {{1, 0}, {2, 16}, {3, 0}},
         1},
        {"middle block and next block's head",
         32,
         {50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60},
         {{1, 0}, {2, 8}, {3, 0}},
         1},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        FecStreamBuilder stream({10, 2});
        stream.addFrames(3, c.frameUnits);
        Chain chain;
        chain.feedAll(stream.packets(), c.lost);
        EXPECT_EQ(lostByPts(chain.out), c.expectedLost);
        EXPECT_EQ(chain.out.heavyLosses, c.heavyLosses);
        expectCleanFramesExact(chain.out, stream);
        for (const DeliveredFrame& f : chain.out.delivered) {
            EXPECT_LE(f.lost, f.tms);
        }
    }
}

TEST(FecBlockAssembly, LossyBlockWaitsForAsMuchParityAsItLost) {
    FecStreamBuilder stream({10, 2});
    stream.addFrames(2, 8);
    Chain chain;
    // Loss at media 3: nothing is handed on before the first parity packet, with which as many
    // packets came as the block has media slices; the last parity packet is not waited for.
    for (size_t i = 0; i < 8; ++i) {
        if (i != 3) {
            chain.feed(stream.packets()[i]);
        }
    }
    EXPECT_TRUE(chain.out.delivered.empty());
    EXPECT_EQ(chain.out.blocksToRecoverer, 0);
    chain.feed(stream.packets()[8]);
    EXPECT_EQ(chain.out.blocksToRecoverer, 1);
    ASSERT_EQ(chain.out.delivered.size(), 1u);
    EXPECT_EQ(chain.out.delivered[0].lost, 0);
    EXPECT_EQ(chain.out.delivered[0].bytes, stream.frames().begin()->second);
    const FecBlock& block = chain.checker.fecAssembly().currentBlock();
    EXPECT_EQ(block.msReceived, 8);
    EXPECT_EQ(block.ppReceived, 2);
    EXPECT_EQ(block.loss, 2);
    EXPECT_EQ(block.slotMap[3], FecBlock::LOST);
    EXPECT_EQ(block.slotMap[9], FecBlock::LOST);
    EXPECT_EQ(block.size, 10 * 1408);
    // The late parity packet belongs to a block handed on: it changes nothing.
    chain.feed(stream.packets()[9]);
    EXPECT_EQ(chain.out.blocksToRecoverer, 1);
    EXPECT_EQ(chain.out.delivered.size(), 1u);

    // Two media slices lost: both parity packets are needed, so the block waits for the last.
    Chain two;
    for (size_t i = 0; i < 9; ++i) {
        if (i != 2 && i != 5) {
            two.feed(stream.packets()[i]);
        }
    }
    EXPECT_EQ(two.out.blocksToRecoverer, 0);
    two.feed(stream.packets()[9]);
    ASSERT_EQ(two.out.delivered.size(), 1u);
    EXPECT_EQ(two.out.delivered[0].lost, 0);
}

TEST(FecBlockAssembly, RecovererOwnsItsSlotMapCopy) {
    FecStreamBuilder stream({10, 2});
    stream.addFrames(2, 8);
    RecordingChain out;
    Buffer ring = Buffer::create(4 << 20);
    InOrderChecker checker(StreamKind::Video, ring, out);
    // Block 0 loses media 2; block 1 loses media 5 while block 0's recovery is still queued.
    int64_t index = 0;
    for (size_t i = 0; i < stream.packets().size(); ++i) {
        if (i != 2 && i != 15) {
            checker.request(toPacketData(stream.packets()[i], index++));
        }
    }
    ASSERT_EQ(out.queuedRecoveries(), 2u);
    out.runRecoveries();
    ASSERT_EQ(out.delivered.size(), 2u);
    EXPECT_EQ(out.delivered[0].lost, 0);
    EXPECT_EQ(out.delivered[1].lost, 0);
    expectCleanFramesExact(out, stream);
}

TEST(FecBlockAssembly, LastFrameSliceLosesItsPaddingAfterRecovery) {
    FecStreamBuilder stream({10, 2});
    stream.addFrame(1, 8 * 1408 - 100);  // padding 100
    stream.addFrame(2, 8 * 1408 - 100);
    Chain chain;
    chain.feedAll(stream.packets(), {4, 14});
    ASSERT_EQ(chain.out.delivered.size(), 2u);
    EXPECT_EQ(chain.out.delivered[0].bytes.size(), 8u * 1408 - 100);
    expectCleanFramesExact(chain.out, stream);
}

// Rollover: the 31-bit sequence number wraps inside the second block.
//   full seq 2^31-15 .. 2^31-1 | 2^31 (rc 1, seq 0) ..
TEST(FecBlockAssembly, LossesAtTheRolloverAreRecovered) {
    const int64_t first = (int64_t{1} << 31) - 15;
    struct Case {
        std::string name;
        std::set<size_t> lost;
        std::map<int64_t, int32_t> expectedLost;
    };
    const std::vector<Case> cases = {
        {"none", {}, {{1, 0}, {2, 0}, {3, 0}}},
        {"both sides of the wrap", {14, 15}, {{1, 0}, {2, 0}, {3, 0}}},
        {"three across the wrap", {13, 14, 15}, {{1, 0}, {2, 3}, {3, 0}}},
        {"whole block across the wrap", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, {{1, 0}, {3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FecStreamBuilder stream({10, 2, false, first});
        stream.addFrames(3, 8);
        ASSERT_EQ(stream.packets()[15].header->rc, 1);
        Chain chain;
        chain.feedAll(stream.packets(), c.lost);
        EXPECT_EQ(lostByPts(chain.out), c.expectedLost);
        expectCleanFramesExact(chain.out, stream);
        EXPECT_EQ(chain.out.totalDrops(), 0);
    }
}

TEST(FecBlockAssembly, LateAndDuplicatePacketsAreDroppedAndCounted) {
    FecStreamBuilder stream({10, 2});
    stream.addFrames(3, 8);
    std::vector<WirePacket> arrival = stream.packets();
    std::swap(arrival[3], arrival[4]);  // 3 arrives after 4: late
    const WirePacket duplicate = arrival[14];
    const WirePacket veryLate = arrival[2];
    arrival.insert(arrival.begin() + 15, duplicate);
    arrival.insert(arrival.begin() + 26, veryLate);
    Chain chain;
    chain.feedAll(arrival);
    EXPECT_EQ(chain.out.drops(DropReason::LateSequence), 3);
    ASSERT_EQ(chain.out.delivered.size(), 3u);
    EXPECT_EQ(lostByPts(chain.out), (std::map<int64_t, int32_t>{{1, 0}, {2, 0}, {3, 0}}));
    expectCleanFramesExact(chain.out, stream);
}

struct MalformedCase {
    std::string name;
    DropReason reason;
    void (*mutate)(WirePacket&, TamorHeader&);
};

// One packet of the middle block is malformed; it is refused and counted, and its position is
// rebuilt from parity like any lost packet.
TEST(FecBlockAssembly, MalformedPacketsAreRefusedAndRecovered) {
    const std::vector<MalformedCase> cases = {
        {"pp differs from stream", DropReason::OtherParityCount,
         [](WirePacket&, TamorHeader& h) { h.pp = 3; }},
        {"pp negative", DropReason::BadFecHeader, [](WirePacket&, TamorHeader& h) { h.pp = -128; }},
        {"pp not below fbs", DropReason::BadFecHeader,
         [](WirePacket&, TamorHeader& h) { h.fbs = 2; }},
        {"padding of a whole unit", DropReason::BadFecHeader,
         [](WirePacket&, TamorHeader& h) { h.padding = 1408; }},
        {"position past the block", DropReason::BadFecHeader,
         [](WirePacket&, TamorHeader& h) { h.seqb = h.seq - 10; }},
        {"parity type at a media position", DropReason::BadFecHeader,
         [](WirePacket&, TamorHeader& h) { h.ptype = 240; }},
        {"fbs differs inside a block", DropReason::BadFecHeader,
         [](WirePacket&, TamorHeader& h) { h.fbs = 12; }},
        {"short payload", DropReason::WrongPayloadSize,
         [](WirePacket& p, TamorHeader&) { p.payload.resize(1407); }},
        {"long payload", DropReason::WrongPayloadSize,
         [](WirePacket& p, TamorHeader&) { p.payload.resize(1409); }},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        FecStreamBuilder stream({10, 2});
        stream.addFrames(3, 8);
        std::vector<WirePacket> packets = stream.packets();
        auto h = std::make_shared<TamorHeader>(*packets[13].header);
        c.mutate(packets[13], *h);
        packets[13].header = h;
        Chain chain;
        chain.feedAll(packets);
        EXPECT_EQ(chain.out.drops(c.reason), 1);
        EXPECT_EQ(chain.out.totalDrops(), 1);
        EXPECT_EQ(lostByPts(chain.out), (std::map<int64_t, int32_t>{{1, 0}, {2, 0}, {3, 0}}));
        expectCleanFramesExact(chain.out, stream);
    }
}

TEST(FecBlockAssembly, HeaderlessPieceInFecModeIsDropped) {
    FecStreamBuilder stream({10, 2});
    stream.addFrames(2, 8);
    Chain chain;
    for (size_t i = 0; i < stream.packets().size(); ++i) {
        PacketDataInfo p = toPacketData(stream.packets()[i], chain.nextIndex++);
        if (i == 5) {
            p.seqNum = p.seqNum.next();  // a piece: the analyser gave it the previous header
        }
        chain.checker.request(p);
        chain.out.runRecoveries();
    }
    EXPECT_EQ(chain.out.drops(DropReason::HeaderlessInFec), 1);
    EXPECT_EQ(lostByPts(chain.out), (std::map<int64_t, int32_t>{{1, 0}, {2, 0}}));
    expectCleanFramesExact(chain.out, stream);
}

TEST(FecBlockAssembly, FirstPacketWithImpossibleParityCountSetsNoConstants) {
    FecStreamBuilder stream({10, 2});
    stream.addFrames(2, 8);
    std::vector<WirePacket> packets = stream.packets();
    auto h = std::make_shared<TamorHeader>(*packets[0].header);
    h->pp = 10;
    packets[0].header = h;
    Chain chain;
    chain.feedAll(packets);
    EXPECT_EQ(chain.out.drops(DropReason::BadFecHeader), 1);
    EXPECT_EQ(chain.checker.stream().ppCount, 2);
    EXPECT_EQ(lostByPts(chain.out), (std::map<int64_t, int32_t>{{1, 0}, {2, 0}}));
}

TEST(FecBlockAssembly, HugeSequenceJumpEndsTheFrameInConstantTime) {
    FecStreamBuilder before({10, 2, false, 100});
    before.addFrame(1, 24 * 1408);  // three blocks
    // The rest of frame 1 arrives 2^30 - 100 packets later, then frame 2.
    FecStreamBuilder after({10, 2, false, (int64_t{1} << 30)});
    after.addFrame(1, 24 * 1408);
    after.addFrame(2, 8 * 1408);
    Chain chain;
    for (size_t i = 0; i < 10; ++i) {
        chain.feed(before.packets()[i]);
    }
    for (size_t i = 20; i < after.packets().size(); ++i) {
        chain.feed(after.packets()[i]);
    }
    std::map<int64_t, int32_t> lost = lostByPts(chain.out);
    ASSERT_EQ(lost.count(1), 1u);
    EXPECT_GT(lost[1], 0);
    EXPECT_LE(lost[1], 24);
    EXPECT_EQ(lost[2], 0);
}

TEST(FecBlockAssembly, JumpFarBackIsTakenAsANewSequence) {
    FecStreamBuilder first({10, 2, false, 500000});
    first.addFrames(2, 8);
    FecStreamBuilder restarted({10, 2, false, 0});
    restarted.addFrame(100, 8 * 1408);
    restarted.addFrame(101, 8 * 1408);
    Chain chain;
    chain.feedAll(first.packets());
    chain.feedAll(restarted.packets());
    EXPECT_EQ(chain.out.totalDrops(), 0);
    EXPECT_EQ(lostByPts(chain.out),
              (std::map<int64_t, int32_t>{{1, 0}, {2, 0}, {100, 0}, {101, 0}}));
}

// Blocks of the largest size (fbs 255, pp 5) in a ring with room for two: the third block
// starts at 0 again. Block 2 loses media 7 and its last position (254), block 3 its first
// packet: block 2 is settled by block 3's arrival with position 254 padded.
TEST(FecBlockAssembly, BlocksWrapToTheRingStart) {
    FecStreamBuilder stream({255, 5});
    stream.addFrames(4, 250);
    Chain chain(1, 2 * 255 * 1408);
    chain.feedAll(stream.packets(), {3, 255 + 100, 510 + 7, 510 + 254, 765});
    EXPECT_EQ(lostByPts(chain.out), (std::map<int64_t, int32_t>{{1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    expectCleanFramesExact(chain.out, stream);
    EXPECT_EQ(chain.checker.fecAssembly().currentBlock().index, 255 * 1408);
}

TEST(FecBlockAssembly, RingSmallerThanOneBlockRefusesFecPackets) {
    FecStreamBuilder stream({10, 2});
    stream.addFrames(1, 8);
    Chain chain(1, 255 * 1408 - 1);
    chain.feedAll(stream.packets());
    EXPECT_TRUE(chain.out.delivered.empty());
    EXPECT_EQ(chain.out.drops(DropReason::RingTooSmall), 10);
}

// A restorer that falls behind: every slice is held while the ring wraps several times, then
// all are restored at once. Bytes a held slice describes must not be overwritten by later blocks.
class LaggingRestorer : public RecordingChain {
  public:
    void restore(const MediaSliceInfo& slice, int32_t lost) override {
        held.emplace_back(slice, lost);
    }
    void catchUp() {
        for (const auto& [slice, lost] : held) {
            RecordingChain::restore(slice, lost);
        }
        held.clear();
    }
    std::vector<std::pair<MediaSliceInfo, int32_t>> held;
};

TEST(FecBlockAssembly, HeldSlicesSurviveTheRingWrapping) {
    FecStreamBuilder stream({255, 5});
    stream.addFrames(8, 250);
    LaggingRestorer out;
    Buffer ring = Buffer::create(2 * 255 * 1408);
    InOrderChecker checker(StreamKind::Video, ring, out);
    int64_t index = 0;
    for (const WirePacket& packet : stream.packets()) {
        checker.request(toPacketData(packet, index++));
    }
    out.catchUp();
    EXPECT_EQ(out.delivered.size(), 8u);
    expectCleanFramesExact(out, stream);
}

// Notes where every block handed to recovery keeps its slot map and bytes; with holdFirst the
// first block stays with the recoverer until releaseHeld.
class NotingRecoverer : public RecordingChain {
  public:
    explicit NotingRecoverer(bool holdFirst) : holdFirst_(holdFirst) {}
    void recover(const FecBlockInfo& block) override {
        slotMaps.push_back(block.slotMap.get());
        arrays.push_back(block.storage().get());
        if (holdFirst_ && !held) {
            held = block;
            return;
        }
        RecordingChain::recover(block);
    }
    void releaseHeld() {
        RecordingChain::recover(*held);
        held.reset();
        runRecoveries();
    }
    std::optional<FecBlockInfo> held;
    std::vector<const std::vector<int32_t>*> slotMaps;
    std::vector<const uint8_t*> arrays;

  private:
    const bool holdFirst_;
};

// Feeds every packet but those at the listed positions, running queued recoveries after each.
void feedRecovering(InOrderChecker& checker, RecordingChain& out,
                    const std::vector<WirePacket>& packets, const std::set<size_t>& lost) {
    int64_t index = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (lost.count(i) == 0) {
            checker.request(toPacketData(packets[i], index++));
            out.runRecoveries();
        }
    }
}

// Block 0 stays with the recoverer while blocks 1 to 5 are recovered one after the other. Their
// slot map copies and slices share one reused record; block 0's record is left as it was. Each
// block goes at PP0, which rebuilds MS2, so PP1 is marked lost, not waited for.
//   block b, packets 10b .. 10b+9:  | MS0 MS1 -- MS3 MS4 MS5 MS6 MS7 | PP0 PP1 |
TEST(FecBlockAssembly, RecordOfABlockInRecoveryIsNotRefilled) {
    FecStreamBuilder stream({10, 2});
    stream.addFrames(6, 8);
    NotingRecoverer out(true);
    InOrderChecker checker(StreamKind::Video, sharedRing(4 << 20), out);
    feedRecovering(checker, out, stream.packets(), {2, 12, 22, 32, 42, 52});
    ASSERT_TRUE(out.held);
    ASSERT_EQ(out.slotMaps.size(), 6u);
    const std::vector<int32_t>& heldMap = *out.held->slotMap;
    for (int32_t p = 0; p < 10; ++p) {
        EXPECT_EQ(heldMap[p], p == 2 || p == 9 ? FecBlockInfo::LOST : FecBlockInfo::PRESENT)
            << "position " << p;
    }
    EXPECT_EQ(out.held->sliceInfo->sliceIndex, 0);
    EXPECT_EQ(out.held->sliceInfo->pts, 1);
    const std::set<const std::vector<int32_t>*> later(out.slotMaps.begin() + 1, out.slotMaps.end());
    EXPECT_EQ(later.size(), 1u);
    EXPECT_EQ(later.count(out.slotMaps[0]), 0u);

    out.releaseHeld();
    EXPECT_EQ(lostByPts(out),
              (std::map<int64_t, int32_t>{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}));
    expectCleanFramesExact(out, stream);
}

// Blocks of the largest size in a ring with room for two, each losing media 7 and recovered at
// once. A finished recovery leaves nothing that holds the ring's array, so blocks 2 and 3 are
// assembled in it again rather than in a new array.
TEST(FecBlockAssembly, RingIsReusedOnceItsRecoveriesAreDone) {
    FecStreamBuilder stream({255, 5});
    stream.addFrames(4, 250);
    Buffer ring = Buffer::create(2 * 255 * 1408);
    NotingRecoverer out(false);
    InOrderChecker checker(StreamKind::Video, ring, out);
    feedRecovering(checker, out, stream.packets(), {7, 255 + 7, 510 + 7, 765 + 7});
    EXPECT_EQ(lostByPts(out), (std::map<int64_t, int32_t>{{1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    expectCleanFramesExact(out, stream);
    ASSERT_EQ(out.arrays.size(), 4u);
    for (const uint8_t* array : out.arrays) {
        EXPECT_EQ(array, ring.storage().get());
    }
}

TEST(FecBlockAssembly, ResetForgetsTheOpenBlock) {
    FecStreamBuilder stream({10, 2});
    stream.addFrames(2, 8);
    Chain chain;
    for (size_t i = 0; i < 5; ++i) {
        chain.feed(stream.packets()[i]);
    }
    chain.checker.reset();
    chain.nextIndex = 0;
    chain.feedAll(std::vector<WirePacket>(stream.packets().begin() + 10, stream.packets().end()));
    // Nothing of the block left open at the stop is handed on after the restart.
    EXPECT_EQ(lostByPts(chain.out), (std::map<int64_t, int32_t>{{2, 0}}));
    EXPECT_EQ(chain.checker.fecAssembly().currentBlock().index, 5 * 1408);
}

}  // namespace
}  // namespace tamor::fectest

namespace tamor::fectest {
namespace {

class TracingChain : public RecordingChain {
  public:
    bool tracing() const override { return true; }
    void trace(const CheckTraceRecord& r) override { records.push_back(r); }
    std::vector<CheckTraceRecord> records;
};

// fbs 4, pp 1: | m0 m1 m2 | p0 |, m1 lost. The trace tells the block's story packet by packet.
TEST(FecBlockAssembly, TraceRecordsFollowTheBlock) {
    FecStreamBuilder stream({4, 1});
    stream.addFrame(1, 3 * 1408 - 8);
    TracingChain out;
    Buffer ring = Buffer::create(1 << 20);
    InOrderChecker checker(StreamKind::Video, ring, out);
    int64_t index = 0;
    for (size_t i : {0, 2, 3}) {
        checker.request(toPacketData(stream.packets()[i], index++));
    }
    std::vector<int32_t> events;
    for (const CheckTraceRecord& r : out.records) {
        events.push_back(r.event);
    }
    EXPECT_EQ(events, (std::vector<int32_t>{100, 101, 102, 104,  // m0 opens the block
                                            100, 108, 102, 104,  // m1 padded, m2 appended
                                            100, 102, 106}));    // p0: to the recoverer
    const CheckTraceRecord& opened = out.records[1];
    EXPECT_TRUE(opened.wide);
    EXPECT_EQ(opened.p48, (int64_t{3} << 32) + 4);  // tms 3, slice count 0, fbs 4
    EXPECT_EQ(opened.time, 8);                      // position 0, padding 8
    const CheckTraceRecord& padded = out.records[5];
    EXPECT_EQ(padded.p32, (1 << 8) + 2);
    EXPECT_EQ(padded.time, 2 * 1408);
    EXPECT_EQ(out.records.back().p16, 256);  // the frame's last slice
}

}  // namespace
}  // namespace tamor::fectest
