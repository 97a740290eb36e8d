/*
 * Checks the fields the analyser fills in on each record as one packet moves through every stage,
 * with records built by the fixture's Record helpers and read back through Analysis. onePacket
 * chains receive, analyse, decrypt, check, recover and restore records that share packet 77 and
 * unit 41, and the expect helpers hold the facts each later record should inherit. The other tests
 * isolate single look-back rules: which earlier record a field is copied from, which ring place
 * counts for a hand-on, how padding records unpack packed parameters, and that events with no rule
 * keep their initial values.
 */
#include <gtest/gtest.h>

#include "tests/trace_analysis/analysis_fixture.h"

namespace tamor {
namespace {

using namespace test;

constexpr int64_t T0 = START_NS;

// Raw time of ring records: offset x 2^24 + length.
constexpr int64_t ring(int64_t offset, int64_t length) {
    return (offset << 24) + length;
}

// One video packet through every stage: received (164 bytes), analysed (seq 1000, pts 0x1234,
// packet 77), decrypted, checked into block 41 (fbs 12, 2 media slices, padding 5, 2 packets
// after the block's first), recovered, restored and delivered (300 bytes).
std::vector<Record> onePacket() {
    // Some fields are packed. In the 101 record, the time 5 | 2 << 16 holds padding 5 in its low
    // 16 bits and 2 above them, giving seqNoBase 1000 - 2 = 998, while its param 1 | 2 << 16 gives
    // curMs 1 and totalMs 2. The 106 record's 1 | 0x100 is later seen as loss 1 with lastMs set.
    // The 151 and 157 records carry 0x999 and 22 where a time would go.
    return concat(startAll(), {
                                  {T0 + 12, 4, PDU, 0, 164},
                                  {T0 + 13, 50, PAV, 0, static_cast<int32_t>(T0 + 12)},
                                  Record::p48(0x1234, 51, PAV, 1000),
                                  {ring(256, 100), 58, PAV, 100, 64},
                                  Record::p48(T0 + 16, 54, PAV, 77),
                                  Record::p48(T0 + 17, 200, DDV, 77),
                                  {T0 + 18, 201, DDV, 0, 0},
                                  Record::p48(T0 + 19, 100, CDV, 77),
                                  {5 | 2 << 16, 101, CDV, 12, 1 | 2 << 16},
                                  {ring(512, 100), 102, CDV, 100, 64},
                                  {T0 + 22, 106, CDV, 1 | 0x100, 41},
                                  {T0 + 23, 220, FRV, 0, 41},
                                  {T0 + 24, 221, FRV, 0, 0},
                                  {T0 + 25, 150, RDV, 1, 41},
                                  {0x999, 151, RDV, 3, 0},
                                  {T0 + 27, 153, RDV, 0, 300},
                                  {ring(1024, 7), 154, RDV, 0, 301},
                                  {T0 + 29, 155, RDV, 1, 300},
                                  {22, 157, RDV, 0, 11},
                              });
}

// packetSize 100 and packetIndex 64 come from the 164 received bytes less a 64-byte header: 164 -
// 64 = 100.
void expectPacket(const TraceInfo& r, int64_t packetNumber = 77) {
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r.receivedTime, 12);
    EXPECT_EQ(r.packetSize, 100);  // the header stripped
    EXPECT_EQ(r.packetIndex, 64);  // past the header
    EXPECT_EQ(r.seqNo, 1000);
    EXPECT_EQ(r.pts, 0x1234);
    EXPECT_EQ(r.packetNumber, packetNumber);
}

// seqNoBase 998 is seq 1000 minus the 2 packets between the block's first and this one, as packed
// into the 101 record's time.
void expectBlock(const TraceInfo& r) {
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r.seqNoBase, 998);
    EXPECT_EQ(r.fecBlockSize, 12);
    EXPECT_EQ(r.curMs, 1);
    EXPECT_EQ(r.totalMs, 2);
    EXPECT_EQ(r.padding, 5);
    EXPECT_EQ(r.msInfoNumber, 41);
}

// The ring place 512/100 comes from the 102 append, not from 58's 256; the later unit records find
// it through unit 41.
void expectRingAndLoss(const TraceInfo& r) {
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r.msPpIndex, 512);
    EXPECT_EQ(r.msPpSize, 100);
    EXPECT_EQ(r.loss, 1);
    EXPECT_TRUE(r.lastMs);
    EXPECT_FALSE(r.ambiguous);
}

TEST(PipelineEvents, OnePacketThroughEveryStage) {
    Analysis a(onePacket());
    expectPacket(a.first(50));
    EXPECT_EQ(a.first(51).seqNo, 1000);
    // Record 51 has no time of its own; it takes 13 from the record before it.
    EXPECT_EQ(a.first(51).time, 13);  // timeless: the time of the record before
    const TraceInfo& copy = a.first(58);
    expectPacket(copy, -1);  // before the hand-on gave the packet its number
    EXPECT_EQ(copy.srcIndex, 64);
    EXPECT_EQ(copy.srcSize, 100);
    EXPECT_EQ(copy.msPpIndex, 256);
    EXPECT_EQ(copy.msPpSize, 100);
    // Every record from the hand-on through the ring append carries the packet facts, with number
    // 77.
    for (int32_t event : {54, 200, 201, 100, 101, 102}) {
        expectPacket(a.first(event));
    }
    const TraceInfo& block = a.first(101);
    expectBlock(block);  // its unit number came from the hand-on
    EXPECT_EQ(a.first(102).msPpIndex, 512);
    // From the hand-on 106 onward, records also carry the block facts, the ring place and the loss
    // flags, which they look up through unit 41.
    for (int32_t event : {106, 220, 221, 150, 153}) {
        expectPacket(a.first(event));
        expectBlock(a.first(event));
        expectRingAndLoss(a.first(event));
    }
    EXPECT_EQ(a.first(150).lossPacket, 1);
    // Record 151 takes value1 3 from its parameter and the 0x999 in its time field as slicePts.
    // Unlike 150 and 153, it gets no ring place.
    const TraceInfo& init = a.first(151);
    expectPacket(init);
    expectBlock(init);
    EXPECT_EQ(init.value1, 3);
    EXPECT_EQ(init.slicePts, 0x999);
    EXPECT_EQ(init.msPpIndex, -1);
    const TraceInfo& failed = a.first(154);
    expectPacket(failed);
    EXPECT_EQ(failed.msPpIndex, 1024);  // its own, not the restore start's
    EXPECT_EQ(failed.msPpSize, 7);
    EXPECT_EQ(failed.loss, 1);
    EXPECT_EQ(failed.dataSize, 301);
    const TraceInfo& delivered = a.first(155);
    expectPacket(delivered);
    expectBlock(delivered);
    EXPECT_EQ(delivered.dataSize, 300);
    EXPECT_EQ(delivered.lossPacket, 1);
    // The 22 written in place of a time becomes value2, and the parameter 11 becomes value1.
    const TraceInfo& jpegError = a.first(157);
    expectPacket(jpegError);
    EXPECT_EQ(jpegError.dataSize, 300);  // from the append
    EXPECT_EQ(jpegError.value1, 11);
    EXPECT_EQ(jpegError.value2, 22);
}

TEST(PipelineEvents, AnalyseStartWithoutItsReceiveRecord) {
    // Other kind, or other low 32 bits: nothing is copied; the header event still strips 64.
    Analysis a(concat(startAll(), {{T0 + 12, 4, PDU, 0, 164},
                                   {T0 + 13, 50, PAA, 0, static_cast<int32_t>(T0 + 12)},
                                   Record::p48(1, 51, PAA, 5),
                                   {T0 + 14, 50, PAV, 0, static_cast<int32_t>(T0 + 11)},
                                   Record::p48(T0 + 15, 53, PAV, 9)}));
    // The PAA analyse start matches the receive time T0 + 12 but not its kind, so nothing is
    // copied. The header strip still applies to the unset size: -1 - 64 = -65.
    const TraceInfo& audio = a.first(50);
    EXPECT_EQ(audio.receivedTime, -1);
    EXPECT_EQ(audio.packetIndex, -1);
    EXPECT_EQ(audio.packetSize, -65);
    // This start refers to T0 + 11, but the receive record is at T0 + 12, so it gets no receive
    // facts either.
    const TraceInfo& video = a.last(50);
    EXPECT_EQ(video.receivedTime, -1);
    EXPECT_EQ(a.first(53).receivedTime, -1);
    // The hand-on still numbers the packet from its own parameter, 9, even without receive facts.
    EXPECT_EQ(a.first(53).packetNumber, 9);
}

TEST(PipelineEvents, StreamLookBacksTakeTheNewest) {
    // Two packets numbered 5: the checker takes the later one's facts.
    Analysis a(concat(startAll(), {{T0 + 12, 50, PAV, 0, 0},
                                   Record::p48(1, 52, PAV, 100),
                                   Record::p48(T0 + 13, 53, PAV, 5),
                                   {T0 + 14, 50, PAV, 0, 0},
                                   Record::p48(1, 52, PAV, 200),
                                   Record::p48(T0 + 15, 53, PAV, 5),
                                   Record::p48(T0 + 16, 100, CDV, 5),
                                   {0, 101, CDV, 4, 0},
                                   Record::p48(T0 + 17, 115, CDV, (int64_t{0xFE} << 40) | 5),
                                   Record::p48(T0 + 18, 116, CDV, 6)}));
    EXPECT_EQ(a.first(100).seqNo, 200);
    EXPECT_EQ(a.first(101).seqNoBase, 200);  // offset 0: the checked packet starts the block
    // The 115 parameter (0xFE << 40) | 5 splits into packet 5 and a top byte read as a signed
    // value: 0xFE gives value1 -2.
    const TraceInfo& deferred = a.first(115);
    EXPECT_EQ(deferred.packetNumber, 5);
    EXPECT_EQ(deferred.value1, -2);
    EXPECT_EQ(deferred.seqNo, 200);
    EXPECT_EQ(a.first(116).seqNo, -1);  // no hand-on of packet 6
}

TEST(PipelineEvents, RingPlaceOfAHandOn) {
    // Indexes 12 to 17 below are these six records, after the startAll records at 0 to 11.
    Analysis a(concat(startAll(), {{T0 + 12, 105, CDV, 0, 1},  // no append before: -1
                                   {ring(8, 16), 102, CDV, 0, 0},
                                   {T0 + 13, 105, CDV, 0, 2},  // the latest append
                                   {ring(32, 4), 108, CDV, 0, 0},
                                   {T0 + 14, 105, CDV, 0, 3},         // 108 does not count for 105
                                   {T0 + 15, 112, CDV, 0x200, 4}}));  // but for 112
    EXPECT_EQ(a.list[12].msPpIndex, -1);
    EXPECT_EQ(a.list[12].msPpSize, -1);
    EXPECT_EQ(a.list[14].msPpIndex, 8);
    EXPECT_EQ(a.list[16].msPpIndex, 8);
    EXPECT_EQ(a.list[17].msPpIndex, 32);
    EXPECT_EQ(a.list[17].msPpSize, 4);
    // The 0x200 bit of 112's first parameter marks it ambiguous, and its second parameter, 4,
    // becomes the unit number.
    EXPECT_TRUE(a.list[17].ambiguous);
    EXPECT_EQ(a.list[17].msInfoNumber, 4);
}

TEST(PipelineEvents, PaddingRecordsUnpackTheirFields) {
    // Parameters packed as (value1 << 8) | value2 split back apart, so (10 << 8) | 7 gives 10 and
    // 7. The ring time gives the place only where a rule uses it: 108 and 111 use it, 109 does
    // not.
    Analysis a(concat(startAll(), {{ring(40, 3), 108, CDV, 2, (10 << 8) | 7},
                                   {ring(41, 4), 109, CDV, 3, (11 << 8) | 8},
                                   {0x1'0000'0005, 110, CDV, 0, -4},
                                   {ring(42, 5), 111, CDV, 0, (12 << 8) | 9}}));
    const TraceInfo& put = a.first(108);
    EXPECT_EQ(put.value1, 10);
    EXPECT_EQ(put.value2, 7);
    EXPECT_EQ(put.loss, 2);
    EXPECT_EQ(put.msPpIndex, 40);
    const TraceInfo& ignored = a.first(109);
    EXPECT_EQ(ignored.value2, 8);
    EXPECT_EQ(ignored.loss, 3);
    EXPECT_EQ(ignored.msPpIndex, -1);
    const TraceInfo& failed = a.first(110);
    // For 110 the parameter -4 is taken whole, and value2 is the time's low 32 bits: 0x1'0000'0005
    // gives 5.
    EXPECT_EQ(failed.value1, -4);
    EXPECT_EQ(failed.value2, 5);  // raw bits 0-31
    const TraceInfo& overflow = a.first(111);
    EXPECT_EQ(overflow.value2, 9);
    // Record 111 gets loss -1 even though its first parameter is 0.
    EXPECT_EQ(overflow.loss, -1);
    EXPECT_EQ(overflow.msPpSize, 5);
}

TEST(PipelineEvents, EventsWithoutARowGetOnlyTheCommonSteps) {
    Analysis a(
        concat(startAll(),
               {{T0 + 12, 159, RDV, 7, 7}, {T0 + 13, 60, PAV, 7, 7}, {T0 + 14, 117, CDV, 7, 7}}));
    // Events 159, 60 and 117 keep value1 0, although their parameter is 7; only the stream id is
    // set.
    for (size_t i = 12; i < 15; ++i) {
        const TraceInfo& r = a.list[i];
        EXPECT_EQ(r.rxId, STREAM);
        EXPECT_EQ(r.value1, 0);
        EXPECT_EQ(r.packetNumber, -1);
        EXPECT_EQ(r.dataSize, -1);
    }
}

}  // namespace
}  // namespace tamor
