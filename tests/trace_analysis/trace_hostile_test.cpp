// Hand-made trace files that no receiver would write: each gives a clear failure or values of
// -1, never a crash.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "rxlib/pf/platform_file.h"
#include "rxlib/trace/trace_analyser.h"
#include "rxlib/trace/trace_file_reader.h"
#include "tests/trace/scratch_directory.h"
#include "tests/trace_analysis/analysis_fixture.h"

namespace tamor {
namespace {

using namespace test;

// Records are written as T0 plus an offset; the analysis reports times relative to the trace
// start, so in the out-of-order case T0 + 50 comes back as 50 and T0 - 100 as -100.
constexpr int64_t T0 = START_NS;

// Either failure is set and the lists stay empty, because the reader refused the file, or failure
// is empty and all three lists and the analyser's printed text are filled in.
struct Outcome {
    std::optional<TraceFailure> failure;
    TraceInfoList records;
    PacketTraceInfoList packets;
    MsTraceInfoList units;
    std::string printed;
};

// Reader, analyser and both timelines, as the analysis tool runs them, through a real file.
Outcome analyseFile(const Bytes& bytes) {
    ScratchDirectory dir;
    dir.write("t.dat", std::string(bytes.begin(), bytes.end()));
    auto file = PlatformFile::open(dir.path(), "t.dat", PlatformFile::Mode::Read);
    Outcome outcome;
    // Only the reader can end a case early: on a read failure the function returns at once, so a
    // case that expects a failure kind is judged on this value alone.
    auto read = TraceFileReader::read(*file);
    // The file can be closed here because the analyser works on read.value(), not on the file.
    file->close();
    if (!read.ok()) {
        outcome.failure = read.failure();
        return outcome;
    }
    std::ostringstream out;
    // The analyser prints into out rather than the console, so its "not found" notes end up in
    // printed for the checks.
    TraceAnalyser analyser(read.value(), out);
    auto records = analyser.makeTraceInfoList();
    EXPECT_TRUE(records.ok());
    outcome.records = records.value();
    // Each timeline is built from the ones before it: packets from the records, and units from
    // both. These calls have to stay in this order.
    auto packets = analyser.makePacketTraceInfoList(outcome.records);
    EXPECT_TRUE(packets.ok());
    outcome.packets = packets.value();
    auto units = analyser.makeMsTraceInfoList(outcome.records, outcome.packets);
    EXPECT_TRUE(units.ok());
    outcome.units = units.value();
    outcome.printed = out.str();
    return outcome;
}

// Every case starts from the same stream objects and startAll records, with its own records
// appended. Only the tail differs from case to case.
FileImage image(std::vector<Record> records) {
    FileImage i;
    i.objects = streamObjects();
    i.records = concat(startAll(), records);
    return i;
}

// bytes builds the file only when the loop reaches the case. check runs only when failure is
// empty, and it may be null.
struct HostileCase {
    const char* name;
    std::function<Bytes()> bytes;
    std::optional<TraceFailureKind> failure;  // none: the analysis runs through
    std::function<void(const Outcome&)> check;
};

TEST(HostileTraceFiles, Table) {
    const HostileCase cases[] = {
        {"records cut short",
         [] {
             Bytes b = image({{T0 + 1, 50, PAV}}).bytes();
             // Dropping the last 3 bytes leaves the final record incomplete, which the reader
             // reports as a Format failure.
             b.resize(b.size() - 3);
             return b;
         },
         TraceFailureKind::Format, nullptr},
        {"unknown class ordinal",
         [] {
             Bytes b = image({}).bytes();
             // Puts 200 into four bytes at offset 100 (48 + 16 * 3 + 4); the reader rejects this
             // with NoSuchElement, not Format.
             putLe(b, 48 + 16 * 3 + 4, 200, 4);
             return b;
         },
         TraceFailureKind::NoSuchElement, nullptr},
        {"count beyond the file",
         [] {
             FileImage i = image({{T0 + 1, 159, RDV}});
             // The count field claims 1000 records while far fewer follow; the reader must fail
             // with Format instead of reading past the end.
             i.countField = 1000;
             return i.bytes();
         },
         TraceFailureKind::Format, nullptr},
        {"records out of time order",
         [] {
             return image({{T0 + 50, 4, PDU, 0, 100},
                           {T0 + 10, 50, PAV, 0, static_cast<int32_t>(T0 + 50)},
                           Record::p48(T0 + 5, 53, PAV, 1),
                           {T0 - 100, 159, RDV}})
                 .bytes();
         },
         std::nullopt,
         [](const Outcome& o) {
             // Times are kept as given, neither sorted nor clamped: the packet ends its analysis
             // at 5, before it started at 10.
             ASSERT_EQ(o.packets.size(), 1U);
             EXPECT_EQ(o.packets[0].receivedTime, 50);
             EXPECT_EQ(o.packets[0].paStartTime, 10);
             EXPECT_EQ(o.packets[0].paEndTime, 5);
             // Before the trace start: a negative time, shown as "not seen" by the reports.
             EXPECT_EQ(o.records.back().time, -100);
         }},
        {"events for unknown trace ids",
         [] {
             return image({{T0 + 1, 4, 77, 0, 100},
                           {T0 + 2, 50, 77, 0, static_cast<int32_t>(T0 + 1)},
                           Record::p48(T0 + 3, 100, -5, 1),
                           {T0 + 4, 106, 300, 0, 9},
                           {T0 + 5, 159, RDV}})
                 .bytes();
         },
         std::nullopt,
         [](const Outcome& o) {
             EXPECT_TRUE(o.packets.empty());
             EXPECT_TRUE(o.units.empty());
             // The last record still belongs to the stream, so the unknown ids did not stop the
             // analysis.
             EXPECT_EQ(o.records.back().rxId, STREAM);
             // The notes print 16-bit trace ids. Each of 77, -5 and 300 fits in int16_t, so the
             // cast leaves them unchanged.
             for (int32_t id : {77, -5, 300}) {
                 EXPECT_NE(o.printed.find("TraceObjectInfo is not found: traceId=" +
                                          std::to_string(static_cast<int16_t>(id)) + "\n"),
                           std::string::npos)
                     << id;
             }
         }},
        {"parameters at their extremes",
         [] {
             // 0x00FF'FFFF'FFFF'FFFF is 2^56 - 1, the largest time that fits in the record, and
             // INT64_MIN >> 16 is -2^47, the smallest signed 48-bit value. The check only asks
             // that the analysis finishes.
             return image({{T0 + 1, 4, PDU, 0xFFFF, INT32_MAX},
                           {T0 + 2, 4, PDU, 0xFFFF, -1},
                           {T0 + 3, 50, PAV, 0, static_cast<int32_t>(T0 + 2)},
                           Record::p48(0x00FF'FFFF'FFFF'FFFF, 51, PAV, INT64_MIN >> 16),
                           {0x00FF'FFFF'FFFF'FFFF, 101, CDV, 0xFFFF, -1},
                           Record::p48(T0 + 4, 7, RCV, -1),
                           {0x00FF'FFFF'FFFF'FFFF, 3, PAV, 0xFFFF, -1}})
                 .bytes();
         },
         std::nullopt, [](const Outcome& o) { EXPECT_FALSE(o.records.empty()); }},
        {"objects but no records",
         [] {
             FileImage i;
             i.objects = streamObjects();
             // A zero count with no records must give an empty list, not a failure.
             i.countField = 0;
             return i.bytes();
         },
         std::nullopt, [](const Outcome& o) { EXPECT_TRUE(o.records.empty()); }},
        {"start time far from the records' times",
         [] {
             FileImage i = image({{T0 + 1, 4, PDU, 0, 10}});
             // T0 + 1 minus INT64_MIN does not fit in int64_t; the case only requires that the
             // analysis finishes and keeps its record.
             i.startTime = INT64_MIN;
             return i.bytes();
         },
         std::nullopt, [](const Outcome& o) { EXPECT_FALSE(o.records.empty()); }},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = analyseFile(c.bytes());
        // An expected failure must also have the right kind and a non-empty message.
        if (c.failure) {
            ASSERT_TRUE(outcome.failure.has_value());
            EXPECT_EQ(outcome.failure->kind, *c.failure);
            EXPECT_FALSE(outcome.failure->message.empty());
        } else {
            // Streaming the message shows why a case that should pass was refused.
            ASSERT_FALSE(outcome.failure.has_value()) << outcome.failure->message;
            if (c.check) {
                c.check(outcome);
            }
        }
    }
}

}  // namespace
}  // namespace tamor
