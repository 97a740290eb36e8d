/*
 * Checks the record layer beneath the analyser. TraceInfo::create reads one record header at an
 * offset in a byte array, and its raw readers decode time, event, trace id and parameters, failing
 * with IndexOutOfRange rather than reading past the array. It also pins a fresh TraceInfo's
 * defaults and dump text, the names TraceObjectInfo builds per class and kind, the lookup by trace
 * id that returns the first match, and the exact text the progress indicator prints.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "rxlib/trace/progress_indicator.h"
#include "rxlib/trace/trace_info.h"
#include "rxlib/trace/trace_object_info.h"
#include "tests/trace_analysis/trace_builder.h"

namespace tamor {
namespace {

using test::Bytes;

TEST(TraceInfoCreate, ReadsTimeEventAndTraceId) {
    // bytes 0-7 FF..FF 32: time 2^56 - 1, event 50; bytes 8-9 FF FF: trace id -1
    Bytes records(32, 0);
    // The record starts at array byte 16: bytes 16 to 22 hold the 56-bit time and byte 23 the
    // event, so seven FF bytes give 2^56 - 1 = 72'057'594'037'927'935.
    for (int i = 16; i < 23; ++i) {
        records[i] = 0xFF;
    }
    records[23] = 0x32;
    records[24] = records[25] = 0xFF;
    // bytes 10-15: 00 80 FF FF FF FF
    records[26] = 0x00;
    records[27] = 0x80;
    for (int i = 28; i < 32; ++i) {
        records[i] = 0xFF;
    }
    const auto made = TraceInfo::create(records, 16);
    ASSERT_TRUE(made.ok());
    const TraceInfo& r = made.value();
    EXPECT_EQ(r.time, 72'057'594'037'927'935);
    EXPECT_EQ(r.eventId(), 50);
    EXPECT_EQ(r.traceId(), -1);
    EXPECT_EQ(r.index(), 16);
    // The 16-bit parameter is read low byte first and unsigned: 00 80 gives 0x8000, which is
    // 32768.
    EXPECT_EQ(r.getParam16(records).value(), 32768);
    EXPECT_EQ(r.getParam32(records).value(), -1);
    EXPECT_EQ(r.getParam32u(records).value(), 4'294'967'295);
    // The 48-bit parameter spans bytes 26 to 31, low byte first: 0xFFFF'FFFF'8000 sign-extended
    // from 48 bits gives -32768.
    EXPECT_EQ(r.getParam48(records).value(), -32768);
    EXPECT_EQ(r.getRawTime(records).value(), 72'057'594'037'927'935);
}

// With 26 bytes, offset 16 is the last that fits (16 + 10 = 26). The cases cover it, one past it,
// a negative offset and the largest int32.
TEST(TraceInfoCreate, OutsideTheArrayIsAFailure) {
    const Bytes records(26, 0);
    struct Case {
        int32_t offset;
        bool ok;
    };
    // bytes offset..offset+9 must lie inside the array
    for (const Case c : {Case{0, true}, Case{16, true}, Case{17, false}, Case{-1, false},
                         Case{INT32_MAX, false}}) {
        const auto made = TraceInfo::create(records, c.offset);
        EXPECT_EQ(made.ok(), c.ok) << c.offset;
        if (!made.ok()) {
            EXPECT_EQ(made.failure().kind, TraceFailureKind::IndexOutOfRange);
        }
    }
    // A record whose parameters lie past the array's end: each raw reader fails alone.
    const auto cutRecord = TraceInfo::create(records, 16).value();
    EXPECT_TRUE(cutRecord.getRawTime(records).ok());
    EXPECT_FALSE(cutRecord.getParam16(records).ok());
    EXPECT_FALSE(cutRecord.getParam32(records).ok());
    EXPECT_FALSE(cutRecord.getParam32u(records).ok());
    EXPECT_FALSE(cutRecord.getParam48(records).ok());
    EXPECT_EQ(cutRecord.getParam48(records).failure().kind, TraceFailureKind::IndexOutOfRange);
}

TEST(TraceInfoFields, InitialValuesAndDump) {
    // The arguments are time, trace id, event id and index, as the dump shows. receivedTime,
    // slicePts and value1 start at 0, while seqNoBase and the ids start at -1.
    const TraceInfo r(123'456'789, 5, 50, 32);
    EXPECT_EQ(r.dump(),
              "rxId=-1 mediaType=-1 traceId=5 eventId=50 index=32 time=123456789 msInfoNumber=-1");
    EXPECT_EQ(*r.name, "");
    EXPECT_EQ(r.spec, TraceSpecInfo::none());
    EXPECT_EQ(r.dateTime, TraceInstant::min());
    EXPECT_EQ(r.receivedTime, 0);
    EXPECT_EQ(r.slicePts, 0);
    EXPECT_EQ(r.value1, 0);
    EXPECT_EQ(r.seqNoBase, -1);
    EXPECT_FALSE(r.lastMs);
    // The record stays small enough for traces of millions of records.
    EXPECT_LE(sizeof(TraceInfo), 208U);
}

struct NameCase {
    TraceClassId classId;
    int32_t kind;
    int32_t instanceId;
    int32_t value;
    const char* name;
};

// Kind 1 gives the letter v, 2 gives a, 3 gives m, and any other kind gives ?. A nonzero instance
// id is appended after "-", so -1 shows as "--1", and the Receiver name shows no value.
TEST(TraceObjectName, ByClass) {
    const NameCase cases[] = {
        {TraceClassId::Receiver, 1, 0, 3, "RCv"},
        {TraceClassId::UnicastPacketDispatcher, 2, 0, 4, "PD-Ua:4"},
        {TraceClassId::MulticastPacketDispatcher, 2, 0, 7, "PD-Ma-g7:0"},
        {TraceClassId::PacketAnalyser, 1, 0, 3, "PAv:3"},
        {TraceClassId::PacketAnalyser, 5, 0, 2, "PA?:2"},
        {TraceClassId::CheckData, 3, 0, -1, "CDm:-1"},
        {TraceClassId::RestoreData, 0, 0, 9, "RD?:9"},
        {TraceClassId::DataDecryptor, 2, 1, 1, "DDa:1-1"},
        {TraceClassId::DataDecryptor, 1, 0, 1, "DDv:1"},
        {TraceClassId::DataDecryptor, 1, -1, 3, "DDv:3--1"},
        {TraceClassId::FecRecover, 1, 0, 12, "FRv:12"},
    };
    for (const NameCase& c : cases) {
        TraceObjectInfo object(c.classId, 1, 0, c.kind, c.instanceId);
        object.setValue(c.value);
        EXPECT_EQ(object.getName(), c.name);
    }
}

TEST(TraceObjectLookUp, FirstWithTheIdElseNoSuchElement) {
    const auto objects = test::objectInfos(
        {{4, TraceClassId::Receiver}, {7, TraceClassId::CheckData}, {7, TraceClassId::FecRecover}});
    // Two objects share id 7; the lookup returns the first, objects[1], not the FecRecover one.
    const auto found = TraceObjectInfo::getByTraceId(objects, 7);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), objects[1]);
    const auto missing = TraceObjectInfo::getByTraceId(objects, 5);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure().kind, TraceFailureKind::NoSuchElement);
    EXPECT_EQ(missing.failure().message, "Array contains no element matching the predicate.");
}

TEST(ProgressLine, EachPercentOnceThenTheLastAgain) {
    struct Case {
        int32_t total;
        std::string printed;
    };
    // Percent is updates * 100 / total in integers, so 3 updates print 33, 66 and 100, and finish
    // prints 100 again. A total of 0 prints -1.
    const Case cases[] = {
        {0, "\rT:  -1 %\n"},
        {3, "\rT:  33 %\rT:  66 %\rT:  100 %\rT:  100 %\n"},
        {300, ""},  // checked below
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        ProgressIndicator progress("T: ", c.total, out);
        for (int32_t i = 0; i < c.total; ++i) {
            progress.update();
        }
        progress.finish();
        if (c.total == 300) {
            const std::string text = out.str();
            // With 300 updates, each percent from 0 to 100 appears once (101 lines), and finish
            // adds one more: 102.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 102);  // 0 to 100, then the last
            EXPECT_TRUE(text.ends_with("\rT:  100 %\n"));
        } else {
            EXPECT_EQ(out.str(), c.printed);
        }
    }
}

}  // namespace
}  // namespace tamor
