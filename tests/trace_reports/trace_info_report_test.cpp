// The trace-information CSV from hand-built records: captions, the cells of every event family,
// the cell rules and the rows that cannot be placed.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "rxlib/trace/trace_file_writer.h"
#include "rxlib/trace/trace_info.h"
#include "rxlib/trace/trace_object_info.h"
#include "tests/trace_reports/report_fixture.h"

namespace tamor::test {
namespace {

using namespace std::chrono_literals;
using Objects = std::vector<std::shared_ptr<TraceObjectInfo>>;

// There are 28 captions, for columns 0-27. value1, value2 and the start rows' spec cells fall past
// the last caption.
const CsvCells kCaptions = {
    "time",    "",          "tag",        "rxId",        "media",     "event",     "received",
    "",        "pkt size",  "index",      "seq no",      "pts",       "pkt no",    "index",
    "size",    "ms/pp idx", "ms/pp size", "seq no base", "fec block", "cur ms",    "total ms",
    "padding", "loss",      "lastMs",     "Ambiguous",   "ms no",     "data size", "loss packet"};

// Trace id 1 a packet analyser, 2 a unicast dispatcher, 3 a multicast dispatcher.
Objects objects() {
    return {
        std::make_shared<TraceObjectInfo>(TraceClassId::PacketAnalyser, 1, 0, 1, 0),
        std::make_shared<TraceObjectInfo>(TraceClassId::UnicastPacketDispatcher, 2, 60000, 1, 0),
        std::make_shared<TraceObjectInfo>(TraceClassId::MulticastPacketDispatcher, 3, 60001, 2, 0)};
}

// A record whose every field holds its own value, so each cell shows where it came from.
TraceInfo filled(int32_t eventId, int32_t traceId = 1) {
    // Each field holds a distinct number (11-32), with value1 and curPts negative. Each expected
    // cell therefore shows which field fills it and that signs are kept. The time and dateTime
    // give the "5000000123" and "[03:04:05.000006000]" cells of every row.
    TraceInfo r(5'000'000'123, traceId, eventId, 16);
    r.dateTime = tokyoMidnight() + 3h + 4min + 5s + 6000ns;
    r.name = std::make_shared<const std::string>("PAv:3");
    r.rxId = 3;
    r.mediaType = 1;
    r.receivedTime = 1000;
    r.receivedDateTime = tokyoMidnight() + 1000ns;
    r.packetSize = 11;
    r.packetIndex = 12;
    r.seqNo = 13;
    r.pts = 14;
    r.packetNumber = 15;
    r.seqNoBase = 16;
    r.fecBlockSize = 17;
    r.curMs = 18;
    r.totalMs = 19;
    r.padding = 20;
    r.loss = 21;
    r.lastMs = true;
    r.ambiguous = false;
    r.msInfoNumber = 22;
    r.dataSize = 23;
    r.lossPacket = 24;
    r.value1 = -25;
    r.value2 = 26;
    r.srcIndex = 27;
    r.srcSize = 28;
    r.msPpIndex = 29;
    r.msPpSize = 30;
    r.slicePts = 31;
    r.curPts = -32;
    // Start rows print the first five fields of this spec: "1", "2", "1", "2", "1".
    r.spec = std::make_shared<const TraceSpecInfo>(TraceSpecInfo{1, 2, 1, 2, 1, 1});
    return r;
}

// Concatenates the parts in order.
CsvCells join(std::initializer_list<CsvCells> parts) {
    CsvCells all;
    for (const CsvCells& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}
// n blank cells, for the columns an event leaves empty.
CsvCells empty(size_t n) {
    return CsvCells(n, "");
}

// The packet cells most events print: received time, its text, size, index, sequence number, pts
// and packet number.
const CsvCells P = {"1000", "[00:00:00.000001000]", "11", "12", "13", "14", "15"};
// seq no base, fec block, cur ms, total ms and padding.
const CsvCells F = {"16", "17", "18", "19", "20"};
// F, then loss, lastMs and ambiguous as "true"/"false", then the unit number.
const CsvCells C = join({F, {"21", "true", "false", "22"}});
// msPpIndex and msPpSize, under "ms/pp idx" and "ms/pp size".
const CsvCells M = {"29", "30"};
// P, the two blank index and size columns, then M and C: every caption through "ms no".
const CsvCells HAND_ON = join({P, empty(2), M, C});  // columns 7-26

// One event id, its printed name and its cells after the six common ones.
struct EventCase {
    int32_t eventId;
    std::string name;
    CsvCells cells;  // from column 7 on
};

// Rows must match cell for cell after the six common ones, so a shorter list means the row ends
// there. Start rows skip all 22 remaining captions and print the spec past them. value1 (-25)
// lands in the first column past the captions, right after loss packet, and value2 follows it, as
// in "packet loss" and "doCheck end". "copy to ms/pp buffer" fills index and size from srcIndex
// and srcSize. "init data" and "drop data" print slicePts in that first extra column, followed by
// value1 or curPts.
const std::vector<EventCase> kEventCases = {
    {0, "start", join({empty(22), {"1", "2", "1", "2", "1"}})},
    {2, "now receiving", join({empty(22), {"1", "2", "1", "2", "1"}})},
    {1, "stop", {}},
    {5, "packet buffer looped", {}},
    {6, "ms/pp buffer looped", {}},
    {159, "wait call onReceiveData", {}},
    {4, "packet received", {"1000", "[00:00:00.000001000]", "11", "12"}},
    {7, "call onReceiveData", join({P, empty(4), F, empty(4), {"23", "24", "-25"}})},
    {50, "doAnalyse start", P},
    {53, "request CheckData", P},
    {54, "request DataDecryptor", P},
    {55, "doAnalyse end(no header)", P},
    {56, "doAnalyse end(not first packet)", P},
    {57, "doAnalyse end(dup audio)", P},
    {100, "doCheck start", P},
    {116, "decrypt failed", P},
    {200, "doDecrypt start", P},
    {202, "doDecrypt end(seq no error)", P},
    {58, "copy to ms/pp buffer", join({P, {"27", "28", "29", "30"}})},
    {102, "append data to fec", join({P, {"27", "28", "29", "30"}})},
    {103, "append data to fec failed", join({P, {"27", "28", "29", "30"}})},
    {59, "packet loss", join({P, empty(15), {"-25"}})},
    {115, "defer packet", join({P, empty(15), {"-25"}})},
    {201, "doDecrypt end", join({P, empty(15), {"-25"}})},
    {101, "new fec block", join({P, empty(4), F})},
    {107, "doCheck end(ignore pp)", join({P, empty(4), F})},
    {104, "doCheck end", join({P, empty(15), {"-25", "26"}})},
    {105, "request RestoreData", HAND_ON},
    {106, "request FecRecover", HAND_ON},
    {112, "request RestoreData(in padding)", HAND_ON},
    {113, "request RestoreData(fec recover failed)", HAND_ON},
    {114, "request RestoreData(can't fec recover)", HAND_ON},
    {160, "defer ms", HAND_ON},
    {220, "doRecover start", HAND_ON},
    {108, "put padding", join({P, empty(2), M, F, {"21"}, empty(5), {"-25", "26"}})},
    {109, "put padding(ignore pp)", join({P, empty(2), M, F, {"21"}, empty(5), {"-25", "26"}})},
    {110, "put padding failed", join({P, empty(2), M, F, {"21"}, empty(5), {"-25", "26"}})},
    {111, "put padding overflow", join({P, empty(2), M, F, {"21"}, empty(5), {"-25", "26"}})},
    {150, "doRestore start", join({HAND_ON, empty(1), {"24"}})},
    {151, "init data", join({P, empty(4), F, empty(6), {"31", "-25"}})},
    {152, "drop data", join({P, empty(4), F, empty(6), {"31", "-32"}})},
    {153, "append to data", join({HAND_ON, {"23", "24"}})},
    {154, "append to data failed", join({HAND_ON, {"23"}})},
    {155, "onReceiveData", join({P, empty(4), F, {"23", "24"}})},
    {156, "onReceiveData(meta)", join({P, empty(4), F, {"23", "24"}})},
    {157, "Jpeg slice error",
     join({P, empty(4), F, empty(3), {"22", "23"}, empty(1), {"-25", "26"}})},
    {158, "Meta Slice error",
     join({P, empty(4), F, empty(3), {"22", "23"}, empty(1), {"-25", "26"}})},
    {221, "doRecover end", join({HAND_ON, empty(2), {"-25"}})},
};

using TraceInfoReportTest = ReportTest;

// All records use trace id 1, so no not-found line is printed.
TEST_F(TraceInfoReportTest, EveryNamedEventHasItsCellsInItsColumns) {
    const Objects table = objects();
    TraceInfoList records;
    for (const EventCase& c : kEventCases) {
        records.push_back(filled(c.eventId));
    }
    const CsvTable rows = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writeTraceInfoFile(file, table, records);
    });
    ASSERT_EQ(rows.size(), kEventCases.size() + 1);
    EXPECT_EQ(rows[0], kCaptions);
    for (size_t i = 0; i < kEventCases.size(); ++i) {
        const EventCase& c = kEventCases[i];
        const CsvCells common = {"5000000123", "[03:04:05.000006000]", "PAv:3", "3", "1", c.name};
        EXPECT_EQ(rows[i + 1], join({common, c.cells})) << "event " << c.eventId;
    }
    EXPECT_EQ(console_.find("not found"), std::string::npos);
}

TEST_F(TraceInfoReportTest, UnnamedEventsWriteNothingButCountInTheProgress) {
    const Objects table = objects();
    // Of these, only event 1 ("stop") is named. The other four write no row, yet each moves the
    // progress on by one fifth, 20 % at a time.
    const TraceInfoList records = {filled(3), filled(51), filled(52), filled(60), filled(1)};
    const CsvTable rows = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writeTraceInfoFile(file, table, records);
    });
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[1][5], "stop");
    EXPECT_EQ(console_,
              "\rTrace information writing:  20 %\rTrace information writing:  40 %"
              "\rTrace information writing:  60 %\rTrace information writing:  80 %"
              "\rTrace information writing:  100 %\rTrace information writing:  100 %\n");
}

TEST_F(TraceInfoReportTest, EmptyListWritesTheHeaderAndFinishesWithMinusOne) {
    // With no records, only the caption row is written and the progress reads -1 %.
    const CsvTable rows = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writeTraceInfoFile(file, Objects{}, TraceInfoList{});
    });
    EXPECT_EQ(rows, CsvTable{kCaptions});
    EXPECT_EQ(console_, "\rTrace information writing:  -1 %\n");
}

TEST_F(TraceInfoReportTest, NegativeValuesShowDashOrTheirSignByCellRule) {
    const Objects table = objects();
    TraceInfo r = filled(104);
    // The time and the receiver and media ids print negative values as they are. The received
    // time, packet size and sequence number print "-", and the received text follows its time.
    // value1 and value2 keep their signs.
    r.time = -7;
    r.rxId = -1;
    r.mediaType = -1;
    r.receivedTime = -1;
    r.packetSize = -2;
    r.seqNo = -3;
    r.value2 = -9;
    TraceInfo start = filled(0);
    // A start record with no spec prints dashes for the spec cells.
    start.spec = TraceSpecInfo::none();
    const CsvTable rows = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writeTraceInfoFile(file, table, TraceInfoList{r, start});
    });
    ASSERT_EQ(rows.size(), 3U);
    const CsvCells& end = rows[1];
    EXPECT_EQ(CsvCells(end.begin(), end.begin() + 13),
              (CsvCells{"-7", "[03:04:05.000006000]", "PAv:3", "-1", "-1", "doCheck end", "-", "-",
                        "-", "12", "-", "14", "15"}));
    EXPECT_EQ(CsvCells(end.end() - 2, end.end()), (CsvCells{"-25", "-9"}));
    // No packet spec known: the five packet spec cells past the captions are "-".
    EXPECT_EQ(CsvCells(rows[2].begin() + 28, rows[2].end()), CsvCells(5, "-"));
}

TEST_F(TraceInfoReportTest, DispatchersAndUnknownObjectsShowNoReceiver) {
    const Objects table = objects();
    // Trace ids 2 and 3 are dispatchers and id 9 is in no object, so their rows print "-" for the
    // receiver. Only the analyser's row, id 1, shows 3. The unnamed event 3 of id 9 writes no row.
    const TraceInfoList records = {filled(4, 2), filled(4, 3), filled(50, 9), filled(3, 9),
                                   filled(50, 1)};
    const CsvTable rows = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writeTraceInfoFile(file, table, records);
    });
    ASSERT_EQ(rows.size(), 5U);  // the unknown object's row is kept, its unnamed event is not
    EXPECT_EQ(rows[1][3], "-");
    EXPECT_EQ(rows[2][3], "-");
    EXPECT_EQ(rows[3][3], "-");
    EXPECT_EQ(rows[3][5], "doAnalyse start");
    // The unknown object's named row still has its packet cells.
    EXPECT_EQ(CsvCells(rows[3].begin() + 6, rows[3].end()), P);
    EXPECT_EQ(rows[4][3], "3");
    EXPECT_NE(console_.find("TraceObjectInfo is not found: traceId=9\n"), std::string::npos);
    // The lookup succeeds for id 1, so no not-found line names it.
    EXPECT_EQ(console_.find("traceId=1\n"), std::string::npos);
}

TEST_F(TraceInfoReportTest, RefusedWritesAreCountedAndTheReportGoesOn) {
    const Objects table = objects();
    // Event 3 writes nothing, so the caption and two rows make three writes. All are refused, and
    // each refusal is counted while the writer goes on.
    const TraceInfoList records = {filled(50), filled(3), filled(104)};
    RefusingFile file;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(TraceFileWriter::writeTraceInfoFile(file, table, records), 3);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(file.writes, 3);
}

TEST_F(TraceInfoReportTest, RowTextOfOneRecord) {
    const Objects table = objects();
    // An unnamed event gives no text. A named one gives its cells joined by commas and ended by a
    // newline, here only the six common cells of "stop".
    EXPECT_EQ(TraceFileWriter::getTraceInfoStr(filled(3), table), std::nullopt);
    EXPECT_EQ(TraceFileWriter::getTraceInfoStr(filled(1), table),
              "5000000123,[03:04:05.000006000],PAv:3,3,1,stop\n");
}

TEST(TraceReportTimeText, LocalTimeWithNineDigitsOfNanoseconds) {
    struct Case {
        std::chrono::nanoseconds sinceMidnight;
        const char* text;
    };
    // The text always has nine zero-padded nanosecond digits, and 24 h past midnight wraps to
    // 00:00:00 of the next day.
    const Case cases[] = {
        {3h + 4min + 5s + 6000ns, "[03:04:05.000006000]"},
        {0ns, "[00:00:00.000000000]"},
        {23h + 59min + 59s + 999'999'999ns, "[23:59:59.999999999]"},
        {12h + 123'456'789ns, "[12:00:00.123456789]"},
        {24h + 7ns, "[00:00:00.000000007]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TraceFileWriter::dateTimeStr(tokyoMidnight() + c.sinceMidnight), c.text);
    }
}

}  // namespace
}  // namespace tamor::test
