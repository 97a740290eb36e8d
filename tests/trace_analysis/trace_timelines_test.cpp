/*
 * Checks the two timelines the analyser builds from its record list: one PacketTraceInfo per
 * analysed packet with the time of each stage, and one MsTraceInfo per handed-on unit with
 * recovery, restore and callback times. Records come from the Pipeline builder, and Analysis
 * builds units from the packet list, so packets() runs first. The tests cover progress output,
 * stage times, a repeated packet number, blocks marked by closed and half-open hand-ons, gaps
 * reported as "not found" lines, and records without a receive time.
 */
#include <gtest/gtest.h>

#include "tests/trace_analysis/analysis_fixture.h"
#include "tests/trace_analysis/pipeline_records.h"

namespace tamor {
namespace {

using namespace test;

constexpr int64_t T0 = START_NS;

TEST(Timelines, EmptyListsAndProgress) {
    Analysis a({}, {});
    // Clearing out drops whatever was printed while the records were built, so only the timelines'
    // progress is compared.
    a.out.str("");
    EXPECT_TRUE(a.packets().empty());
    EXPECT_TRUE(a.units({}).empty());
    EXPECT_EQ(a.out.str(),
              "\rTrace packet information creating:  -1 %\n"
              "\rTrace ms information creating:  -1 %\n");
}

TEST(Timelines, ProgressOfThreeRecords) {
    // Three records print 33, 66 and 100 %, then 100 again on finish, the same steps as the
    // progress test with total 3.
    Analysis a(streamObjects(), {{T0, 159, RDV}, {T0, 159, RDV}, {T0, 159, RDV}});
    a.out.str("");
    a.packets();
    EXPECT_EQ(a.out.str(),
              "\rTrace packet information creating:  33 %\rTrace packet information creating:  "
              "66 %\rTrace packet information creating:  100 %\rTrace packet information "
              "creating:  100 %\n");
}

TEST(Timelines, PacketStageTimes) {
    Pipeline p;
    p.analyse(1, 10).check(1).event(104, CDV).p48(200, DDV, 1).event(201, DDV);
    p.p48(115, CDV, 1);
    Analysis a(p.records());
    const auto packets = a.packets();
    ASSERT_EQ(packets.size(), 1U);
    const PacketTraceInfo& packet = packets[0];
    // The times 10 to 80 follow the order of the records, one stage after another.
    EXPECT_EQ(packet.rxId, STREAM);
    EXPECT_EQ(packet.mediaType, 1);
    EXPECT_EQ(packet.packetNum, 1);
    EXPECT_EQ(packet.seqNo, 10);
    EXPECT_EQ(packet.packetSize, 200);
    EXPECT_EQ(packet.receivedTime, 10);
    EXPECT_EQ(packet.paStartTime, 20);
    EXPECT_EQ(packet.paEndTime, 30);
    EXPECT_EQ(packet.cdStartTime, 40);
    EXPECT_EQ(packet.cdEndTime, 50);
    EXPECT_EQ(packet.ddStartTime, 60);
    EXPECT_EQ(packet.ddEndTime, 70);
    EXPECT_EQ(packet.cdDeferTime, 80);
    // Without a hand-on, the packet has no unit number and no FEC result.
    EXPECT_EQ(packet.msInfoNumber, -1);
    EXPECT_FALSE(packet.fecResult.has_value());
}

TEST(Timelines, SameNumberTwiceMakesTwoPacketsAndUpdatesTheNewer) {
    Pipeline p;
    p.analyse(1, 10).analyse(1, 11).check(1);
    Analysis a(p.records());
    const auto packets = a.packets();
    // A repeated packet number starts a second packet rather than merging into the first. The
    // check then updates only the newer one, packets[1].
    ASSERT_EQ(packets.size(), 2U);
    EXPECT_EQ(packets[0].cdStartTime, -1);
    EXPECT_NE(packets[1].cdStartTime, -1);
}

TEST(Timelines, HandOnsMarkTheirBlock) {
    // Block A: seq 10-12 handed on whole (106, closed range). Block B: seq 13-14 handed on when
    // packet 6 (seq 15) was checked (114, half-open: packet 6 belongs to the next block).
    Pipeline p;
    for (int64_t n = 1; n <= 6; ++n) {
        p.analyse(n, 9 + n);
    }
    p.check(1, 0).event(104, CDV).check(2).event(104, CDV).check(3).event(106, CDV, 0, 7);
    p.check(4, 0).event(104, CDV).check(5).event(104, CDV).check(6).event(114, CDV, 0, 8);
    Analysis a(p.records());
    const auto packets = a.packets();
    ASSERT_EQ(packets.size(), 6U);
    struct Expected {
        int32_t ms;
        int64_t base;
        std::optional<std::string_view> result;
    };
    // The 106 hand-on gives its packets FEC_RECOVERED, the 114 hand-on gives FEC_CANT_RECOVER, and
    // packet 6 stays unmarked.
    const Expected expected[] = {{7, 10, FEC_RECOVERED},    {7, 10, FEC_RECOVERED},
                                 {7, 10, FEC_RECOVERED},    {8, 13, FEC_CANT_RECOVER},
                                 {8, 13, FEC_CANT_RECOVER}, {-1, -1, std::nullopt}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(packets[i].msInfoNumber, expected[i].ms) << i;
        EXPECT_EQ(packets[i].seqNoBase, expected[i].base) << i;
        EXPECT_EQ(packets[i].fecResult, expected[i].result) << i;
    }
    // The closed hand-on also ends the packet at the checker; the half-open one does not.
    EXPECT_NE(packets[2].cdEndTime, -1);
    EXPECT_EQ(packets[5].cdEndTime, -1);

    const auto units = a.units(packets);
    ASSERT_EQ(units.size(), 2U);
    EXPECT_EQ(units[0].msInfoNumber, 7);
    EXPECT_EQ(units[0].lastPacketNum, 3);   // the newest packet of the unit
    EXPECT_EQ(units[0].firstPacketNum, 1);  // the block's first packet, from its new-block record
    EXPECT_EQ(units[0].fecResult, FEC_RECOVERED);
    EXPECT_EQ(units[1].lastPacketNum, 5);
    EXPECT_EQ(units[1].fecResult, FEC_CANT_RECOVER);
}

TEST(Timelines, UnitStageTimesAndALaterOutcome) {
    Pipeline p;
    p.analyse(1, 10).check(1, 0).event(106, CDV, 0, 7);
    p.event(220, FRV, 0, 7).event(221, FRV).event(113, CDV, 0, 7);
    p.event(150, RDV, 0, 7).event(151, RDV).event(153, RDV, 0, 120).event(155, RDV, 2, 120);
    // The p48 value has the same layout as ring: its low 24 bits, 4, become the callback's length
    // (134 - 130), and the upper part is 120.
    p.p48(7, RCV, (int64_t{120} << 24) + 4);
    Analysis a(p.records());
    const auto units = a.units(a.packets());
    ASSERT_EQ(units.size(), 1U);
    const MsTraceInfo& unit = units[0];
    EXPECT_EQ(unit.requestTime, 50);
    // The 113 record after recovery changes the unit's result from recovered to
    // FEC_RECOVERED_FAILED. fecFailCount 2 is the first parameter of 155.
    EXPECT_EQ(unit.fecResult, FEC_RECOVERED_FAILED);
    EXPECT_EQ(unit.frStartTime, 60);
    EXPECT_EQ(unit.frEndTime, 70);
    EXPECT_EQ(unit.rdStartTime, 90);
    EXPECT_EQ(unit.rdEndTime, 120);  // delivered
    EXPECT_EQ(unit.outputSize, 120);
    EXPECT_EQ(unit.fecFailCount, 2);
    EXPECT_EQ(unit.onReceiveStartTime, 130);
    EXPECT_EQ(unit.onReceiveEndTime, 134);
    EXPECT_EQ(unit.onReceiveStartTimeJpgMeta, -1);
    EXPECT_EQ(unit.fecBlockSize, 3);
    EXPECT_EQ(unit.seqNoBase, 10);
}

TEST(Timelines, JpegMetadataCallbackLandsOnTheVideoUnit) {
    Pipeline p;
    p.event(3, PAV, 3, STREAM);  // video format 3: JPEG live view
    p.analyse(1, 10).check(1, 0).event(105, CDV, 0, 7);
    p.event(150, RDV, 0, 7).event(151, RDV).event(156, RDV, 0, 40);
    p.p48(7, RCM, (int64_t{40} << 24) + 9);
    Analysis a(p.records());
    const auto units = a.units(a.packets());
    ASSERT_EQ(units.size(), 1U);
    // With video format 3 set, the callback time goes into the JPEG metadata fields, and the plain
    // callback fields stay -1.
    EXPECT_EQ(units[0].mediaType, 1);
    EXPECT_EQ(units[0].onReceiveStartTime, -1);
    EXPECT_NE(units[0].onReceiveStartTimeJpgMeta, -1);
    EXPECT_EQ(units[0].onReceiveEndTimeJpgMeta - units[0].onReceiveStartTimeJpgMeta, 9);
    // This unit was handed on by 105, not 106, and has no FEC result.
    EXPECT_FALSE(units[0].fecResult.has_value());
}

TEST(Timelines, GapsAreReportedAndSkipped) {
    Pipeline p;
    p.analyse(1, 10).check(1, 0);
    p.p48(100, CDV, 9);        // a check of a packet never analysed
    p.event(150, RDV, 0, 55);  // a restore of a unit never handed on: no receive time, skipped
    p.event(106, CDV, 0, 7);   // hand-on of unit 7: no packet carries it
    Analysis a(p.records());
    a.out.str("");
    const auto packets = a.packets();
    const auto units = a.units(packets);
    const std::string out = a.out.str();
    // The hand-on is keyed by the newest check of its checker, of packet 9, never analysed.
    EXPECT_NE(out.find("PacketTraceInfo is not found: packetNum=9\n"), std::string::npos);
    // Packet 1 is never marked, since the hand-on went to the missing packet 9.
    EXPECT_EQ(packets[0].msInfoNumber, -1);
    // The unit is still made, without the packet's facts.
    ASSERT_EQ(units.size(), 1U);
    EXPECT_EQ(units[0].msInfoNumber, 7);
    EXPECT_EQ(units[0].firstPacketNum, 1);
    // Without a packet that carries unit 7, the last packet's number and receive time stay -1.
    EXPECT_EQ(units[0].lastPacketNum, -1);
    EXPECT_EQ(units[0].lastReceivedTime, -1);
    EXPECT_EQ(units[0].requestTime, 70);
    EXPECT_NE(out.find("PacketTraceInfo is not found: msInfoNumber=7\n"), std::string::npos);
}

TEST(Timelines, RecordsWithoutAReceiveTimeChangeNothing) {
    Pipeline p;
    p.analyse(1, 10);
    // Analysed without a receive record: receivedTime -1, so the builders skip it.
    p.event(50, PAV, 0, 1).p48(53, PAV, 2).p48(100, CDV, 2);
    Analysis a(p.records());
    const auto packets = a.packets();
    ASSERT_EQ(packets.size(), 1U);
    // Only the packet with a receive record is built. The later analyse and check of packet 2 are
    // skipped without printing a note.
    EXPECT_EQ(packets[0].packetNum, 1);
    EXPECT_EQ(packets[0].cdStartTime, -1);
    EXPECT_EQ(a.out.str().find("not found"), std::string::npos);
}

}  // namespace
}  // namespace tamor
