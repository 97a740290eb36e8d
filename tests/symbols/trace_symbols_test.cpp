// The trace-analysis blocks through the table as a tool uses them: records and objects made and
// read, a hand-made trace file read, analysed and reported, and every failure handed back as a
// code and a message.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rxlib/data/result_code.h"
#include "tests/symbols/symbols_host.h"

namespace tamor::symbols_test {
namespace {

// The time texts come from TZ, read once by the first conversion.
const bool kTokyoZone = [] { return ::setenv("TZ", "Asia/Tokyo", 1) == 0; }();

// Short alias for the export table, so each call reads t().block.entry; every check below goes
// through this one table, the same way a host would.
const TamorSymbols& t() {
    return table();
}

// What onError handed over, read the way a host would.
struct Failure {
    // Number of times onError was called, so a test can require exactly one report for each
    // failure and none on a successful path.
    int calls = 0;
    // Code read back from the failure handle through tamorError.getCode; it stays 0 until a
    // failure arrives.
    int32_t code = 0;
    std::string message;
};

// Has the onError shape that the table entries take: userData is the Failure handed over next to
// the callback. The failure handle is only read here and is not released.
void recordFailure(void* userData, TamorHandle failure) {
    auto* seen = static_cast<Failure*>(userData);
    ++seen->calls;
    EXPECT_EQ(t().tamorError.getCode(failure, &seen->code), 0);
    // getMessage returns an owned text; takeText copies it and releases it, and a null message
    // becomes an empty string, which the tests treat as no message.
    seen->message = takeText(t().tamorError.getMessage(failure)).value_or("");
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so a later
// find returns npos.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Appends the low width bytes of value, least significant first: value 0x0102 with width 2 gives
// 02 01. Bits above width * 8 are dropped.
void putLe(std::vector<uint8_t>& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A record: time (56 bits), event, trace id, p16, p32.
void putRecord(std::vector<uint8_t>& out, uint64_t time, int event, int traceId, int p16,
               int64_t p32) {
    // The event id is shifted into the top byte of the first 8-byte word, so time must fit in 56
    // bits; any higher bits would be ORed into the event.
    putLe(out, time | static_cast<uint64_t>(event) << 56, 8);
    putLe(out, static_cast<uint64_t>(traceId), 2);
    putLe(out, static_cast<uint64_t>(p16), 2);
    // p32 is cast from int64 and cut to 4 bytes, so both negative values and values up to 2^32 - 1
    // fit in its field.
    putLe(out, static_cast<uint64_t>(p32), 4);
}

// One entry of the object table, with fields in the order traceFile writes them: 4-byte trace id,
// class id and key, then 2-byte kind and instance. Each entry takes 16 bytes.
struct TraceObject {
    int32_t traceId, classId, key, kind, instance;
};

// A trace file: header blocks, objects, then the records as given.
std::vector<uint8_t> traceFile(const std::vector<TraceObject>& objects,
                               const std::vector<uint8_t>& records, int32_t announced) {
    // The header comes to 48 bytes, three 16-byte blocks: 2 + 2 + 4 for the counts, 8 for the
    // steady start, 8 + 4 for epoch time, 2 + 1 + 1 for the date and 16 of padding.
    std::vector<uint8_t> out;
    putLe(out, 1, 2);
    putLe(out, objects.size(), 2);
    // announced is written independently of the records, so a test can claim more records than it
    // appends, or a negative count (-1 is written as 0xFFFFFFFF).
    putLe(out, static_cast<uint32_t>(announced), 4);
    putLe(out, 1'000'000, 8);  // steady-clock start
    putLe(out, 0, 8);          // 1970-01-01 00:00:00 UTC ...
    putLe(out, 500, 4);        // ... and 500 ns
    putLe(out, 1970, 2);
    putLe(out, 1, 1);
    putLe(out, 1, 1);
    out.resize(out.size() + 16);  // local time block, ignored
    for (const TraceObject& o : objects) {
        putLe(out, static_cast<uint32_t>(o.traceId), 4);
        putLe(out, static_cast<uint32_t>(o.classId), 4);
        putLe(out, static_cast<uint32_t>(o.key), 4);
        putLe(out, static_cast<uint16_t>(o.kind), 2);
        putLe(out, static_cast<uint16_t>(o.instance), 2);
    }
    // Records follow the header and object table unchanged, so keeping them consistent with
    // announced is up to the caller.
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

// Each test gets its own TempDir, so files written by fixed names cannot collide across tests.
// failure_ and result_ hold what the last read reported.
class TraceSymbolsTest : public ::testing::Test {
  protected:
    // Opens name inside the test directory. The two nulls take the place of the onError callback
    // and its user data used elsewhere, so an open failure shows only as a null handle.
    Handle open(const char* name, TamorHandle mode) {
        return Handle(t().platformFile.open(dir_.path().c_str(), name, mode, nullptr, nullptr));
    }
    // Overwrites name in the test directory. The stream is a temporary, so the file is written out
    // and closed by the end of the statement, before any read.
    void writeFile(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir_.path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // Reads a trace file through the table; null on failure (failure_ tells why).
    Handle read(const char* name) {
        Handle file = open(name, t().platformFileMode.Read());
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value; on failure the read still goes ahead with a null file.
        EXPECT_TRUE(file);
        TamorHandle info = nullptr;
        // The reader reports through recordFailure into failure_ and leaves info null on failure,
        // so a null Handle returned from here means failure_ and result_ hold the cause.
        result_ = t().traceFileReader.read(file.get(), &info, recordFailure, &failure_);
        // Closing is separate from releasing: the file is closed here, and the Handle still
        // releases the handle object when it goes out of scope.
        t().platformFile.close(file.get(), nullptr, nullptr);
        return Handle(info);
    }

    TempDir dir_;
    Failure failure_;
    // Result code of the last read call, compared with each failure case's expected code.
    int32_t result_ = 0;
};

TEST_F(TraceSymbolsTest, RecordsAreMadeAndReadBack) {
    // FF.. FF 32 | FF FF | 00 80 | FF FF FF FF
    const std::array<uint8_t, 32> records{0,    0,    0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x32,
                                          0xFF, 0xFF, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
    TamorHandle made = nullptr;
    // Reads the 16-byte record at byte offset 16 of the 32-byte buffer, the offset that the
    // failing test's offset 8 overruns. made is filled only on success, and the Handle takes it
    // afterwards.
    ASSERT_EQ(t().traceInfo.create(records.data(), 32, 16, &made, recordFailure, &failure_), 0);
    Handle record(made);
    int64_t i64 = 0;
    int32_t i32 = 0;
    ASSERT_EQ(t().traceInfo.getTime(record.get(), &i64), 0);
    // 72057594037927935 is 2^56 - 1, the largest value the 56-bit time field can hold.
    EXPECT_EQ(i64, 72057594037927935);
    ASSERT_EQ(t().traceInfo.getEventId(record.get(), &i32), 0);
    EXPECT_EQ(i32, 50);
    ASSERT_EQ(t().traceInfo.getTraceId(record.get(), &i32), 0);
    // The 2-byte trace id is read as signed, while getParam16 below reads its 2-byte field as
    // unsigned, so 32768 stays positive there.
    EXPECT_EQ(i32, -1);
    ASSERT_EQ(t().traceInfo.getParam16(record.get(), records.data(), 32, &i32, nullptr, nullptr),
              0);
    EXPECT_EQ(i32, 32768);
    ASSERT_EQ(t().traceInfo.getParam32(record.get(), records.data(), 32, &i32, nullptr, nullptr),
              0);
    // The same 4-byte field reads as -1 through getParam32 and as 2^32 - 1 = 4294967295 through
    // getParam32u, which is why the unsigned read needs a 64-bit out value.
    EXPECT_EQ(i32, -1);
    ASSERT_EQ(t().traceInfo.getParam32u(record.get(), records.data(), 32, &i64, nullptr, nullptr),
              0);
    EXPECT_EQ(i64, 4294967295);
    ASSERT_EQ(t().traceInfo.getParam48(record.get(), records.data(), 32, &i64, nullptr, nullptr),
              0);
    EXPECT_EQ(i64, -32768);
    // None of the reads reported anything, so the callback is never called on the success path.
    EXPECT_EQ(failure_.calls, 0);

    // construct takes time, trace id, event id and index in that order, as the dump shows; the
    // fields it does not take print as -1.
    Handle fresh(t().traceInfo.construct(123456789, 5, 50, 32));
    EXPECT_EQ(takeText(t().traceInfo.dump(fresh.get())),
              "rxId=-1 mediaType=-1 traceId=5 eventId=50 index=32 time=123456789 "
              "msInfoNumber=-1");
    ASSERT_EQ(t().traceInfo.setMsInfoNumber(fresh.get(), 7), 0);
    ASSERT_EQ(t().traceInfo.setName(fresh.get(), "PAv:3"), 0);
    EXPECT_EQ(takeText(t().traceInfo.getName(fresh.get())), "PAv:3");
    TamorHandle spec = nullptr;
    // A record with no packet spec still yields a spec handle, which the caller owns, and its
    // parity reads -1.
    ASSERT_EQ(t().traceInfo.getSpec(fresh.get(), &spec), 0);
    Handle none(spec);
    ASSERT_EQ(t().traceSpecInfo.getParity(none.get(), &i32), 0);
    EXPECT_EQ(i32, -1);
    ASSERT_EQ(t().traceInfo.getDateTime(fresh.get(), &i64), 0);
    EXPECT_EQ(i64, INT64_MIN);  // the placeholder
}

TEST_F(TraceSymbolsTest, ReadsOutsideARecordFailWithCodeAndMessage) {
    // Only 16 zero bytes, so a record at offset 8 would need bytes up to 24.
    const std::array<uint8_t, 16> records{};
    TamorHandle made = nullptr;
    // Reading outside the buffer is an internal error rather than an invalid argument, and it is
    // still reported once through onError.
    EXPECT_EQ(t().traceInfo.create(records.data(), 16, 8, &made, recordFailure, &failure_),
              ResultCode::kInternal);
    // made stays null on failure, so there is nothing to release.
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(failure_.calls, 1);
    EXPECT_EQ(failure_.code, ResultCode::kInternal);
    EXPECT_FALSE(failure_.message.empty());

    // A record at index 16 starts exactly at the end of the 16-byte buffer, so reading its
    // parameters runs past the end.
    Handle record(t().traceInfo.construct(0, 1, 50, 16));
    int64_t value = 0;
    EXPECT_EQ(t().traceInfo.getParam48(record.get(), records.data(), 16, &value, recordFailure,
                                       &failure_),
              ResultCode::kInternal);
    EXPECT_EQ(failure_.calls, 2);
    // A handle of another type is an invalid argument, reported as well.
    Handle box(t().generic.boxInt32(1));
    EXPECT_EQ(
        t().traceInfo.getParam48(box.get(), records.data(), 16, &value, recordFailure, &failure_),
        ResultCode::kInvalidArgument);
    // Each failing call reports exactly once, so calls goes up by one per failure.
    EXPECT_EQ(failure_.calls, 3);
    EXPECT_EQ(failure_.code, ResultCode::kInvalidArgument);
}

TEST_F(TraceSymbolsTest, ObjectsAreNamedAndFoundByTraceId) {
    Handle multicast(t().traceObjectInfo.construct(4, 2, 60000, 2, 0));
    ASSERT_TRUE(multicast);
    ASSERT_EQ(t().traceObjectInfo.setValue(multicast.get(), 7), 0);
    // Asking for the name with getName does not fill the cached name, which still reads as none
    // right after.
    EXPECT_EQ(takeText(t().traceObjectInfo.getName(multicast.get())), "PD-Ma-g7:0");
    EXPECT_EQ(takeText(t().traceObjectInfo.getCachedName(multicast.get())), std::nullopt);
    Handle decryptor(t().traceObjectInfo.construct(9, 6, 0, 1, -1));
    ASSERT_EQ(t().traceObjectInfo.setValue(decryptor.get(), 3), 0);
    EXPECT_EQ(takeText(t().traceObjectInfo.getName(decryptor.get())), "DDv:3--1");
    // construct takes no callback, so its only sign of failure is a null handle.
    EXPECT_EQ(t().traceObjectInfo.construct(1, 8, 0, 1, 0), nullptr);  // no such class

    // The array holds plain pointers; multicast and decryptor keep ownership, while the found
    // handle gets its own Handle.
    const std::array<TamorHandle, 2> objects{multicast.get(), decryptor.get()};
    TamorHandle found = nullptr;
    ASSERT_EQ(
        t().traceObjectInfo.getByTraceId(objects.data(), 2, 9, &found, recordFailure, &failure_),
        0);
    Handle same(found);
    int32_t kind = 0;
    ASSERT_EQ(t().traceObjectInfo.getKind(same.get(), &kind), 0);
    // Trace id 9 is the decryptor, which was constructed with kind 1.
    EXPECT_EQ(kind, 1);
    // No object has trace id 5; the failed search comes back as kInternal with this message.
    EXPECT_EQ(
        t().traceObjectInfo.getByTraceId(objects.data(), 2, 5, &found, recordFailure, &failure_),
        ResultCode::kInternal);
    EXPECT_EQ(failure_.message, "Array contains no element matching the predicate.");
}

TEST_F(TraceSymbolsTest, FileInfoKeepsWhatItWasGiven) {
    Handle object(t().traceObjectInfo.construct(1, 0, 0, 1, 0));
    const TamorHandle objects[] = {object.get()};
    const std::vector<uint8_t> records(40, 7);  // two whole records and a piece
    // Arguments: object array and count, start time, start date-time, the record bytes and their
    // length, and the announced count, as the getters read them back.
    Handle info(t().traceFileInfo.construct(objects, 1, 99, 1'000'000'005, records.data(), 40, 10));
    ASSERT_TRUE(info);
    int32_t i32 = 0;
    int64_t i64 = 0;
    ASSERT_EQ(t().traceFileInfo.getValidCount(info.get(), &i32), 0);
    // 40 bytes hold two whole 16-byte records (32 bytes) with 8 left over, so the valid count is
    // 2, while getCount returns the announced 10.
    EXPECT_EQ(i32, 2);
    ASSERT_EQ(t().traceFileInfo.getCount(info.get(), &i64), 0);
    EXPECT_EQ(i64, 10);
    ASSERT_EQ(t().traceFileInfo.getStartTime(info.get(), &i64), 0);
    EXPECT_EQ(i64, 99);
    ASSERT_EQ(t().traceFileInfo.getStartDateTime(info.get(), &i64), 0);
    EXPECT_EQ(i64, 1'000'000'005);
    // With a null buffer, getRecords returns the size needed, 40; a buffer one byte short is
    // refused as an invalid argument.
    EXPECT_EQ(t().traceFileInfo.getRecords(info.get(), nullptr, 0), 40);
    std::vector<uint8_t> back(40);
    EXPECT_EQ(t().traceFileInfo.getRecords(info.get(), back.data(), 39),
              ResultCode::kInvalidArgument);
    EXPECT_EQ(t().traceFileInfo.getRecords(info.get(), back.data(), 40), 40);
    EXPECT_EQ(back, records);
    TamorHandle first = nullptr;
    // getObject returns a new handle to the same object the info was built with, so a change made
    // through it shows through the original object's handle.
    ASSERT_EQ(t().traceFileInfo.getObject(info.get(), 0, &first), 0);
    Handle shared(first);
    ASSERT_EQ(t().traceObjectInfo.setValue(shared.get(), 4), 0);  // the same object
    ASSERT_EQ(t().traceObjectInfo.getValue(object.get(), &i32), 0);
    EXPECT_EQ(i32, 4);
    // Index 1 is past the single object and fails as kInternal, not as an invalid argument.
    EXPECT_EQ(t().traceFileInfo.getObject(info.get(), 1, &first), ResultCode::kInternal);
}

TEST_F(TraceSymbolsTest, ReaderFailuresReachTheToolAsCodeAndMessage) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t code;
        std::string message;  // empty: any
    };
    std::vector<uint8_t> oneRecord;
    // One record (time 5, event 1, trace id 1), used where the file must hold fewer records than
    // it announces.
    putRecord(oneRecord, 5, 1, 1, 0, 0);
    // The header alone is 48 bytes, so the 20-byte file ends inside it. A negative announced count
    // is the only case refused as an invalid argument.
    const std::vector<Case> cases = {
        {"unknown class ordinal", traceFile({{1, 8, 0, 1, 0}}, {}, 0), ResultCode::kInternal,
         "Array contains no element matching the predicate."},
        {"negative record count", traceFile({}, {}, -1), ResultCode::kInvalidArgument, ""},
        {"more records announced than held", traceFile({{1, 0, 0, 1, 0}}, oneRecord, 1000),
         ResultCode::kInternal, ""},
        {"header cut short", std::vector<uint8_t>(20, 0), ResultCode::kInternal, ""},
    };
    for (const Case& c : cases) {
        // All cases reuse one file name, and writeFile truncates it each time.
        writeFile("bad.dat", c.bytes);
        // Reset for each case, so calls and message count only this case's read.
        failure_ = {};
        Handle info = read("bad.dat");
        EXPECT_FALSE(info) << c.what;
        EXPECT_EQ(result_, c.code) << c.what;
        EXPECT_EQ(failure_.calls, 1) << c.what;
        EXPECT_EQ(failure_.code, c.code) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(failure_.message, c.message) << c.what;
        } else {
            EXPECT_FALSE(failure_.message.empty()) << c.what;
        }
    }
    // Not a file handle at all.
    TamorHandle info = nullptr;
    Handle box(t().generic.boxInt32(1));
    EXPECT_EQ(t().traceFileReader.read(box.get(), &info, recordFailure, &failure_),
              ResultCode::kInvalidArgument);
}

// One video packet of stream 1 through analyser, checker and restorer, then the reports.
TEST_F(TraceSymbolsTest, HandMadeTraceIsAnalysedAndReported) {
    const std::vector<TraceObject> objects = {
        {1, 1, 60000, 1, 0},  // unicast dispatcher, video
        {2, 3, 0, 1, 0},      // packet analyser
        {3, 4, 0, 1, 0},      // checker
        {4, 5, 0, 1, 0},      // restorer
    };
    std::vector<uint8_t> records;
    // base equals the steady-clock start written in the header, so a record at base + 100 lies 100
    // ns after the start.
    const uint64_t base = 1'000'000;
    for (int id = 1; id <= 4; ++id) {
        putRecord(records, base + 10, 0, id, 0, 1);  // start, stream 1
    }
    putRecord(records, base + 20, 3, 2, (2 << 3) | 1, 1);  // packet spec: format 1, parity 2
    putRecord(records, base + 100, 4, 1, 0, 1464);         // packet received
    putRecord(records, base + 110, 50, 2, 0, static_cast<int64_t>(base + 100));
    putRecord(records, 9000, 51, 2, 42, 0);       // seq 42, pts 9000
    putRecord(records, base + 130, 53, 2, 1, 0);  // packet number 1
    putRecord(records, base + 140, 100, 3, 1, 0);
    putRecord(records, 0, 101, 3, 10, (1 << 16) | 0);   // block of 10, 1 slice
    putRecord(records, base + 160, 105, 3, 1 << 8, 0);  // unit 0, last of unit
    putRecord(records, base + 170, 150, 4, 0, 0);
    putRecord(records, 9000, 151, 4, 0, 0);           // init data, slice pts 9000
    putRecord(records, base + 175, 153, 4, 0, 1400);  // appended
    putRecord(records, base + 180, 155, 4, 0, 1400);  // delivered
    // Each record is 16 bytes, so count is the number of putRecord calls: four starts plus twelve
    // events, 16.
    const int32_t count = static_cast<int32_t>(records.size() / 16);
    writeFile("trace.dat", traceFile(objects, records, count));

    ::testing::internal::CaptureStdout();
    // Stdout is captured from the read until after the writers, because the progress line checked
    // below is printed within that span.
    Handle info = read("trace.dat");
    ASSERT_TRUE(info) << failure_.message;
    Handle analyser(t().traceAnalyser.construct(info.get()));
    ASSERT_TRUE(analyser);
    TamorHandle made = nullptr;
    // The lists are built in order: the general list, then packets from it, then media units from
    // both, with each later call taking the earlier lists as input.
    ASSERT_EQ(t().traceAnalyser.makeTraceInfoList(analyser.get(), &made, recordFailure, &failure_),
              0);
    Handle list(made);
    ASSERT_EQ(t().traceAnalyser.makePacketTraceInfoList(analyser.get(), list.get(), &made,
                                                        recordFailure, &failure_),
              0);
    Handle packets(made);
    ASSERT_EQ(t().traceAnalyser.makeMsTraceInfoList(analyser.get(), list.get(), packets.get(),
                                                    &made, recordFailure, &failure_),
              0);
    Handle units(made);
    int32_t size = 0;
    ASSERT_EQ(t().traceInfoList.size(list.get(), &size), 0);
    // Every record becomes one entry of the general list, so its size equals the announced count.
    EXPECT_EQ(size, count);
    ASSERT_EQ(t().packetTraceInfoList.size(packets.get(), &size), 0);
    EXPECT_EQ(size, 1);
    ASSERT_EQ(t().msTraceInfoList.size(units.get(), &size), 0);
    EXPECT_EQ(size, 1);

    int32_t objectCount = 0;
    ASSERT_EQ(t().traceFileInfo.getObjectCount(info.get(), &objectCount), 0);
    std::vector<Handle> owned;
    // The writer takes the objects as a plain array: owned holds a Handle for each so they are
    // released at the end, and table holds the raw pointers. This local table hides the function
    // table() inside the test; t() is unaffected.
    std::vector<TamorHandle> table;
    for (int32_t i = 0; i < objectCount; ++i) {
        TamorHandle object = nullptr;
        ASSERT_EQ(t().traceFileInfo.getObject(info.get(), i, &object), 0);
        owned.emplace_back(object);
        table.push_back(object);
    }
    int64_t start = 0;
    ASSERT_EQ(t().traceFileInfo.getStartDateTime(info.get(), &start), 0);
    // The header's epoch time was 0 s and 500 ns, so the start date-time in nanoseconds is 500.
    EXPECT_EQ(start, 500);

    Handle out = open("trace_info.csv", t().platformFileMode.Write());
    EXPECT_EQ(t().traceFileWriter.writeTraceInfoFile(out.get(), table.data(), objectCount,
                                                     list.get(), recordFailure, &failure_),
              0);
    EXPECT_EQ(t().platformFile.close(out.get(), nullptr, nullptr), 0);
    // Assigning out releases the previous handle, which was already closed, before the next report
    // gets its own file.
    out = open("packet_trace.csv", t().platformFileMode.Write());
    EXPECT_EQ(t().traceFileWriter.writePacketTraceFile(out.get(), packets.get(), start, units.get(),
                                                       recordFailure, &failure_),
              0);
    EXPECT_EQ(t().platformFile.close(out.get(), nullptr, nullptr), 0);
    out = open("ms_trace.csv", t().platformFileMode.Write());
    EXPECT_EQ(t().traceFileWriter.writeMsTraceFile(out.get(), units.get(), start, recordFailure,
                                                   &failure_),
              0);
    EXPECT_EQ(t().platformFile.close(out.get(), nullptr, nullptr), 0);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failure_.calls, 0) << failure_.message;
    // The progress line goes to stdout, which is why it was captured.
    EXPECT_NE(console.find("Trace information writing:  100 %\n"), std::string::npos);

    // Packet 1 of stream 1 video: seq 42 at position 0 of its block, a media slice of unit 0.
    const std::string packetCsv = readFile(dir_.path() / "packet_trace.csv");
    // Time 100 is base + 100 minus the header start; 09:00:00.000000600 is the 500 ns start plus
    // those 100 ns, counted from epoch 0 and shown in Tokyo time, nine hours ahead of UTC.
    EXPECT_NE(packetCsv.find("\n1,1,1,ms,100,[09:00:00.000000600],1400,42,42,9000,0,,110,"),
              std::string::npos)
        << packetCsv;
    const std::string msCsv = readFile(dir_.path() / "ms_trace.csv");
    EXPECT_NE(msCsv.find("\n1,1,0,1,1,42,9000,10,1,0,1400,0,"), std::string::npos) << msCsv;
    const std::string infoCsv = readFile(dir_.path() / "trace_info.csv");
    // Rows are matched by a substring starting at a comma, so the columns before the name are left
    // unchecked.
    EXPECT_NE(infoCsv.find(",PAv:1,1,1,start,"), std::string::npos) << infoCsv;
    EXPECT_NE(infoCsv.find(",PAv:1,1,1,doAnalyse start,100,[09:00:00.000000600],1400,"),
              std::string::npos)
        << infoCsv;

    // An element taken from a list is the list's own.
    TamorHandle element = nullptr;
    ASSERT_EQ(t().packetTraceInfoList.get(packets.get(), 0, &element), 0);
    Handle packet(element);
    ASSERT_EQ(t().packetTraceInfo.setFecResult(packet.get(), "Recovered"), 0);
    // The FEC result text must match exactly, including case, and the refused call leaves the
    // earlier value, as the read-back shows.
    EXPECT_EQ(t().packetTraceInfo.setFecResult(packet.get(), "recovered"),
              ResultCode::kInvalidArgument);
    ASSERT_EQ(t().packetTraceInfoList.get(packets.get(), 0, &element), 0);
    Handle again(element);
    EXPECT_EQ(takeText(t().packetTraceInfo.getFecResult(again.get())), "Recovered");
    // The list holds one packet, so index 1 is out of range and fails as kInternal.
    EXPECT_EQ(t().packetTraceInfoList.get(packets.get(), 1, &element), ResultCode::kInternal);

    // A block base of -1 set by the host means none: the packet loses its slot class, and gets
    // it back with a base again.
    const auto slotClassAfter = [&](int64_t seqNoBase) {
        // packet is the list's own element, so setting its base changes what writePacketTraceFile
        // writes from packets.
        EXPECT_EQ(t().packetTraceInfo.setSeqNoBase(packet.get(), seqNoBase), 0);
        Handle file = open("packet_again.csv", t().platformFileMode.Write());
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(t().traceFileWriter.writePacketTraceFile(file.get(), packets.get(), start,
                                                           units.get(), recordFailure, &failure_),
                  0);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(t().platformFile.close(file.get(), nullptr, nullptr), 0);
        const std::string csv = readFile(dir_.path() / "packet_again.csv");
        const size_t row = csv.find("\n1,1,1,");
        // The row prefix "\n1,1,1," is 7 characters, so the next two characters are the slot-class
        // column: "ms", or a dash followed by its comma. A missing row gives an empty string.
        return row == std::string::npos ? std::string() : csv.substr(row + 7, 2);
    };
    EXPECT_EQ(slotClassAfter(-1), "-,");
    EXPECT_EQ(slotClassAfter(42), "ms");
}

TEST_F(TraceSymbolsTest, WritersRefuseHandlesOfAnotherTypeWithAMessage) {
    Handle box(t().generic.boxInt32(1));
    Handle out = open("x.csv", t().platformFileMode.Write());
    EXPECT_EQ(
        t().traceFileWriter.writeMsTraceFile(out.get(), box.get(), 0, recordFailure, &failure_),
        ResultCode::kInvalidArgument);
    EXPECT_EQ(failure_.code, ResultCode::kInvalidArgument);
    // The message names the type the handle was expected to be.
    EXPECT_NE(failure_.message.find("MsTraceInfo"), std::string::npos);
    // With null callbacks, the returned code is the only sign of failure.
    EXPECT_EQ(
        t().traceFileWriter.writeTraceInfoFile(box.get(), nullptr, 0, box.get(), nullptr, nullptr),
        ResultCode::kInvalidArgument);
    // A handle of the wrong type given to construct gives null instead of an analyser.
    EXPECT_EQ(t().traceAnalyser.construct(box.get()), nullptr);
    // 6000 is taken as nanoseconds after epoch 0: shown in Tokyo time, that is 09:00:00 with nine
    // digits of nanoseconds, 000006000.
    EXPECT_EQ(takeText(t().traceFileWriter.dateTimeStr(6000)), "[09:00:00.000006000]");
}

}  // namespace
}  // namespace tamor::symbols_test
