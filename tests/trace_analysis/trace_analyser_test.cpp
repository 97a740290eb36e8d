#include <gtest/gtest.h>

#include "tests/trace_analysis/analysis_fixture.h"

namespace tamor {
namespace {

using namespace test;

constexpr int64_t T0 = START_NS;

TEST(TraceRecordList, EmptyTraceGivesEmptyListAndMinusOneProgress) {
    Analysis a({}, {});
    EXPECT_TRUE(a.list.empty());
    EXPECT_EQ(a.out.str(), "\rTrace information creating:  -1 %\n");
}

TEST(TraceRecordList, CountWithNoWholeRecordIsAnEmptyTrace) {
    // Announced records but no bytes: no division by zero, just nothing to walk.
    Analysis a(streamObjects(), {}, 5);
    EXPECT_TRUE(a.list.empty());
}

TEST(TraceRecordList, WrappedRingComesOldestFirst) {
    std::vector<Record> records;
    for (int32_t i = 0; i < 8; ++i) {
        records.push_back({T0 + i, 159, RDV});
    }
    Analysis a(streamObjects(), records, 10);
    ASSERT_EQ(a.list.size(), 8U);
    const int32_t order[] = {2, 3, 4, 5, 6, 7, 0, 1};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(a.list[i].index(), order[i] * 16) << i;
    }
}

TEST(TraceRecordList, TimelessRecordsTakeThePreviousTime) {
    Analysis a({{T0 + 0x55, 58, PAV},
                {T0 + 500, 159, RDV},
                {77, 101, CDV},
                {88, 102, CDV},
                {T0 + 900, 159, RDV}});
    ASSERT_EQ(a.list.size(), 5U);
    EXPECT_EQ(a.list[0].time, 0);  // the first takes the trace start
    EXPECT_EQ(a.list[1].time, 500);
    EXPECT_EQ(a.list[2].time, 500);
    EXPECT_EQ(a.list[3].time, 500);
    EXPECT_EQ(a.list[4].time, 900);
    EXPECT_EQ(a.list[4].dateTime, START_INSTANT + std::chrono::nanoseconds(900));
}

TEST(TraceRecordList, ObjectStateReachesRecords) {
    Analysis a({{T0 + 1, 159, RDV},  // never started: no stream, no name
                {T0 + 2, 0, RDV, 0, 4},
                {T0 + 3, 159, RDV},
                {T0 + 4, 1, RDV},  // the stop still shows the state before it
                {T0 + 5, 159, RDV},
                {T0 + 6, 2, DDV, 0, 8}});
    EXPECT_EQ(a.list[0].rxId, -1);
    EXPECT_EQ(*a.list[0].name, "name error");
    EXPECT_EQ(a.list[0].mediaType, 1);
    EXPECT_EQ(*a.list[1].name, "RDv:4");
    EXPECT_EQ(a.list[2].rxId, 4);
    EXPECT_EQ(*a.list[3].name, "RDv:4");
    EXPECT_EQ(a.list[3].rxId, 4);
    EXPECT_EQ(a.list[4].rxId, -1);
    EXPECT_EQ(*a.list[4].name, "name error");
    EXPECT_EQ(*a.list[5].name, "DDv:8-1");
    EXPECT_EQ(*a.info->objects[4]->name(), "DDv:8-1");
    EXPECT_EQ(a.info->objects[3]->name(), nullptr);
}

TEST(TraceRecordList, ReceiveRingOffsets) {
    Analysis a({{T0 + 1, 4, PDU, 0, 100},  // before the dispatcher started
                {T0 + 2, 0, PDU, 0, STREAM},
                {T0 + 3, 4, PDU, 0, 1},
                {T0 + 4, 4, PDU, 0, 4},
                {T0 + 5, 4, PDU, 0, 5},
                {T0 + 6, 4, PDU, 0, 9},
                {T0 + 7, 5, PDU},  // looped
                {T0 + 8, 4, PDU, 0, 2}});
    EXPECT_EQ(a.list[0].packetSize, 100);
    EXPECT_EQ(a.list[0].packetIndex, -1);
    EXPECT_EQ(a.list[0].receivedTime, 1);
    const int32_t indexes[] = {0, 4, 8, 16};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.list[2 + static_cast<size_t>(i)].packetIndex, indexes[i]) << i;
    }
    EXPECT_EQ(a.list[7].packetIndex, 0);
    EXPECT_EQ(a.list[7].receivedDateTime, START_INSTANT + std::chrono::nanoseconds(8));
    // Records without a receive time show -1 after rebasing.
    EXPECT_EQ(a.list[1].receivedTime, -1);
    EXPECT_EQ(a.list[1].receivedDateTime, TraceInstant::min());
}

// p16 of a packet-spec event: format bits 0-2, parity 3-7, cipher 8-10, key 11-12, auth 13.
constexpr int32_t spec16(int32_t format, int32_t parity, int32_t crypt, int32_t key, int32_t auth) {
    return format | parity << 3 | crypt << 8 | key << 11 | auth << 13;
}

TEST(TraceRecordList, PacketSpecReachesObjectsAndEarlierRecords) {
    const auto records = concat(startAll(), {{T0 + 10, 50, PAV, 0, 0},
                                             {T0 + 11, 3, PAV, spec16(2, 4, 1, 2, 1), STREAM},
                                             {T0 + 12, 159, RDV},
                                             {T0 + 13, 3, PAA, spec16(1, 3, 0, 0, 0), STREAM}});
    Analysis a(records);
    const TraceSpecInfo video{2, 4, 1, 2, 1, 2};
    // Every video object of the stream, their start records and the packet's start record.
    for (const auto& object : a.info->objects) {
        if (object->kind == 1) {
            EXPECT_EQ(*object->spec(), video) << object->getName();
        }
    }
    EXPECT_EQ(*a.list[1].spec, video);  // PAv start
    EXPECT_EQ(*a.first(50).spec, video);
    EXPECT_EQ(*a.list[14].spec, video);  // later record of a video object
    // The packet-spec event keeps what it copied before the event.
    EXPECT_TRUE(a.first(3).spec->isNone());
    // Audio: its own format, and the video format that the video event left there... which the
    // audio event replaced with a packet spec of its own.
    EXPECT_EQ(*a.info->objects[6]->spec(), (TraceSpecInfo{1, 3, 0, 0, 0, -1}));
    // Metadata objects got the video format in a packet spec of their own; NONE stays all -1.
    EXPECT_EQ(*a.info->objects[7]->spec(), (TraceSpecInfo{-1, -1, -1, -1, -1, 2}));
    EXPECT_NE(a.info->objects[7]->spec(), a.info->objects[8]->spec());
    EXPECT_TRUE(TraceSpecInfo::NONE.isNone());
    EXPECT_EQ(TraceSpecInfo::none()->videoFormat, -1);
    // Records that copied NONE before still hold it unchanged.
    EXPECT_TRUE(a.list[7].spec->isNone());  // PAm start
}

TEST(TraceRecordList, VideoFormatReachesASpecTheOtherKindsAlreadyHold) {
    const auto records = concat(startAll(), {{T0 + 10, 3, PAM, spec16(0, 0, 0, 0, 0), STREAM},
                                             {T0 + 11, 159, RDM},
                                             {T0 + 12, 3, PAV, spec16(3, 2, 0, 0, 0), STREAM}});
    Analysis a(records);
    // The metadata packet spec is shared by the metadata objects and their records: all see
    // format 3.
    const TraceInfo& rdm = a.first(159);
    EXPECT_EQ(rdm.spec->videoFormat, 3);
    EXPECT_EQ(rdm.spec, a.info->objects[7]->spec());
    EXPECT_EQ(a.info->objects[8]->spec(), a.info->objects[7]->spec());
}

TEST(TraceRecordList, ReceiveCallbackFindsItsDelivery) {
    // 155 delivered 300 bytes of unit 9; the callback took 5000 ns.
    const auto records =
        concat(startAll(), {{T0 + 10, 150, RDV, 2, 9},
                            {T0 + 11, 151, RDV, 1, 0},
                            {T0 + 12, 155, RDV, 1, 300},
                            Record::p48(T0 + 20, 7, RCV, (int64_t{300} << 24) + 5000),
                            Record::p48(T0 + 21, 7, RCV, (int64_t{301} << 24) + 7),
                            // JPEG live view: the metadata callback finds the video receiver's 156
                            {T0 + 30, 3, PAV, spec16(3, 0, 0, 0, 0), STREAM},
                            {T0 + 31, 150, RDV, 0, 10},
                            {T0 + 32, 156, RDV, 0, 40},
                            Record::p48(T0 + 33, 7, RCM, (int64_t{40} << 24) + 16'777'215)});
    Analysis a(records);
    const TraceInfo& call = a.first(7);
    EXPECT_EQ(call.value1, 5000);
    EXPECT_EQ(call.dataSize, 300);
    EXPECT_EQ(call.lossPacket, 1);
    const TraceInfo& unmatched = a.list[16];
    EXPECT_EQ(unmatched.value1, 7);
    EXPECT_EQ(unmatched.dataSize, -1);
    const TraceInfo& meta = a.last(7);
    EXPECT_EQ(meta.mediaType, 3);
    EXPECT_EQ(meta.value1, 16'777'215);
    EXPECT_EQ(meta.dataSize, 40);
}

TEST(TraceRecordList, ReceiveCallbacksTakeTheirDeliveriesInOrder) {
    // A slow host: units 9 and 10, of equal size, are both handed over before the first call
    // returns, and each call takes its own. After a stop, a delivery the receiver never made
    // is not taken by the next run's calls.
    const auto call = [](int64_t time, int64_t duration) {
        return Record::p48(time, 7, RCV, (int64_t{300} << 24) + duration);
    };
    const auto records = concat(startAll(), {{T0 + 10, 150, RDV, 0, 9},
                                             {T0 + 11, 151, RDV, 0, 0},
                                             {T0 + 12, 155, RDV, 1, 300},
                                             {T0 + 14, 150, RDV, 0, 10},
                                             {T0 + 15, 151, RDV, 0, 0},
                                             {T0 + 16, 155, RDV, 2, 300},
                                             call(T0 + 13, 4),  // began before unit 10 came
                                             call(T0 + 17, 5),
                                             {T0 + 20, 150, RDV, 0, 11},
                                             {T0 + 21, 151, RDV, 0, 0},
                                             {T0 + 22, 155, RDV, 3, 300},
                                             {T0 + 23, 1, RCV, 0, STREAM},
                                             {T0 + 24, 0, RCV, 0, STREAM},
                                             call(T0 + 30, 6)});
    Analysis a(records);
    std::vector<const TraceInfo*> calls;
    for (const TraceInfo& r : a.list) {
        if (r.eventId() == 7) {
            calls.push_back(&r);
        }
    }
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0]->msInfoNumber, 9);
    EXPECT_EQ(calls[0]->lossPacket, 1);
    EXPECT_EQ(calls[1]->msInfoNumber, 10);
    EXPECT_EQ(calls[1]->lossPacket, 2);
    EXPECT_EQ(calls[2]->dataSize, -1);
    EXPECT_EQ(calls[2]->value1, 6);
}

TEST(TraceRecordList, UnknownTraceIdIsSkippedWithOneMessagePerId) {
    const auto records = concat(
        startAll(),
        {{T0 + 10, 159, 99}, {T0 + 11, 0, 99, 0, 5}, {T0 + 12, 159, 98}, {T0 + 13, 159, RDV}});
    Analysis a(records);
    ASSERT_EQ(a.list.size(), records.size());
    const TraceInfo& unknown = a.list[12];
    EXPECT_EQ(unknown.rxId, -1);
    EXPECT_EQ(unknown.mediaType, -1);
    EXPECT_EQ(*unknown.name, "name error");
    EXPECT_EQ(a.list[15].rxId, STREAM);
    const std::string out = a.out.str();
    EXPECT_NE(out.find("TraceObjectInfo is not found: traceId=99\n"), std::string::npos);
    EXPECT_NE(out.find("TraceObjectInfo is not found: traceId=98\n"), std::string::npos);
    EXPECT_EQ(out.find("traceId=99"), out.rfind("traceId=99"));
}

TEST(TraceRecordList, SecondWalkStartsFromTheStateTheFirstLeft) {
    Analysis a({{T0 + 1, 4, PDU, 0, 8}, {T0 + 2, 0, PDU, 0, STREAM}, {T0 + 3, 4, PDU, 0, 8}});
    EXPECT_EQ(a.list[0].packetIndex, -1);
    EXPECT_EQ(a.list[2].packetIndex, 0);
    auto again = a.analyser->makeTraceInfoList();
    ASSERT_TRUE(again.ok());
    // The dispatcher still serves stream 3 and its ring stands at 8.
    EXPECT_EQ(again.value()[0].rxId, STREAM);
    EXPECT_EQ(again.value()[0].packetIndex, 8);
}

}  // namespace
}  // namespace tamor
