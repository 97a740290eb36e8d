// The packet and media-unit CSVs from hand-built timelines: captions, time cells, the slot
// class of a packet in its FEC block and the FEC outcome cells.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "rxlib/trace/ms_trace_info.h"
#include "rxlib/trace/packet_trace_info.h"
#include "rxlib/trace/trace_file_writer.h"
#include "tests/trace_analysis/pipeline_records.h"
#include "tests/trace_reports/report_fixture.h"

namespace tamor::test {
namespace {

using namespace std::chrono_literals;

// Each stage gets three cells: its raw nanoseconds, its time text and its difference from the
// stage before it. That is why "pa st" is followed by two blank captions. "received" and "cd
// defer" carry only the raw and text cells, so each has one blank caption.
const CsvCells kPacketCaptions = {
    "rxId",  "media", "pkt no", "ms/pp",    "received", "", "pkt size", "seq no", "seq no base",
    "pts",   "ms no", "fr",     "pa st",    "",         "", "pa ed",    "",       "",
    "dd st", "",      "",       "dd ed",    "",         "", "cd st",    "",       "",
    "cd ed", "",      "",       "cd defer", ""};

// Units follow the same layout. The received and request times take a raw and a text cell. Each
// stage from "fr st" on adds a third cell with its difference from the stage before it.
const CsvCells kMsCaptions = {"rxId",
                              "media",
                              "ms no",
                              "first pkt no",
                              "last pkt no",
                              "seq no base",
                              "pts",
                              "fec size",
                              "total ms",
                              "padding",
                              "data size",
                              "fec fail",
                              "first received",
                              "",
                              "last received",
                              "",
                              "req time",
                              "",
                              "fr st",
                              "",
                              "",
                              "fr ed",
                              "",
                              "",
                              "rd st",
                              "",
                              "",
                              "rd ed",
                              "",
                              "",
                              "on receive st",
                              "",
                              "",
                              "on receive ed",
                              "",
                              "",
                              "on receive st(jpg meta)",
                              "",
                              "",
                              "on receive ed(jpg meta)",
                              "",
                              ""};

// Only the second field, the parity count, varies. Every call builds a new shared spec, so no two
// packets share one.
std::shared_ptr<const TraceSpecInfo> specWithParity(int32_t parity) {
    return std::make_shared<const TraceSpecInfo>(TraceSpecInfo{1, parity, 0, 0, 0, 1});
}

// Packet of stream rx, kind, number n with sequence number seq in the block starting at base,
// which became unit ms.
PacketTraceInfo packet(int32_t rx, int32_t kind, int64_t seq, int64_t base, int32_t ms,
                       int32_t parity = 2) {
    // The packet number is 100 + seq, so seq 5 gives the "105" cell. The packet is received at
    // 1000 ns, is 1400 bytes long and has pts 7777.
    PacketTraceInfo p(rx, kind, specWithParity(parity), 100 + seq, 1000, 1400, seq, 7777);
    p.seqNoBase = base;
    // A base of -1 leaves the packet without a base, which the report shows as "-". numbered()
    // overrides this flag wherever -1 must count as a real base.
    p.hasSeqNoBase = base != -1;
    // A unit number of -1 names no unit, so the slot class lookup has nothing to match.
    p.msInfoNumber = ms;
    return p;
}

// The unit has packet numbers 10-19, sequence base 0 and pts 7777. It was received first at 1000
// ns and last at 2000 ns, with 8 total ms and 12 padding. Only the FEC block size varies.
MsTraceInfo unit(int32_t rx, int32_t kind, int32_t ms, int32_t fecBlockSize) {
    return MsTraceInfo(rx, kind, specWithParity(2), ms, 10, 19, 1000, 2000, 0, 7777, fecBlockSize,
                       8, 12);
}

// The time text of t ns after the trace start (Tokyo midnight).
std::string at(int64_t t) {
    // Produces the exact text the writer prints for a time t, so expected cells follow the
    // writer's own formatting.
    return TraceFileWriter::dateTimeStr(tokyoMidnight() + std::chrono::nanoseconds(t));
}

using TimelineReportTest = ReportTest;

// Each difference is this stage minus the one before it: pa st 1100 - 1000 received = 100, pa ed
// 200, dd st 100, dd ed 300, cd st 2000 - 1700 = 300, cd ed 600. cd defer has no difference.
// Sequence 5, in a block of 10 based at 0 with 2 parity, sits at position 5 < 8, hence "ms".
TEST_F(TimelineReportTest, PacketRowHasEveryStageWithItsDifference) {
    PacketTraceInfo p = packet(3, 1, 5, 0, 40);
    p.fecResult = FEC_RECOVERED;
    p.paStartTime = 1100;
    p.paEndTime = 1300;
    p.ddStartTime = 1400;
    p.ddEndTime = 1700;
    p.cdStartTime = 2000;
    p.cdEndTime = 2600;
    p.cdDeferTime = 1900;
    const MsTraceInfoList units = {unit(3, 1, 40, 10)};
    const CsvTable rows = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writePacketTraceFile(file, {p}, tokyoMidnight(), units);
    });
    // The caption row plus one row per packet.
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0], kPacketCaptions);
    EXPECT_EQ(rows[1],
              (CsvCells{"3",      "1",      "105",    "ms",    "1000",      at(1000), "1400",
                        "5",      "0",      "7777",   "40",    "Recovered", "1100",   at(1100),
                        "100",    "1300",   at(1300), "200",   "1400",      at(1400), "100",
                        "1700",   at(1700), "300",    "2000",  at(2000),    "300",    "2600",
                        at(2600), "600",    "1900",   at(1900)}));
    // With a single packet the progress reads 100 % twice, and only the last reading ends the
    // line.
    EXPECT_EQ(console_,
              "\rTrace packet information writing:  100 %\rTrace packet information writing:  "
              "100 %\n");
}

TEST_F(TimelineReportTest, PacketNotDecryptedNorCheckedShowsDashes) {
    // The packet has neither a base nor a unit, so the slot class cannot be looked up and both the
    // base and unit cells show "-".
    PacketTraceInfo p = packet(3, 1, 5, -1, -1);
    p.receivedTime = -1;
    p.paStartTime = 100;
    p.paEndTime = 300;
    p.cdStartTime = 500;
    const CsvTable rows = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writePacketTraceFile(file, {p}, tokyoMidnight(), {});
    });
    ASSERT_EQ(rows.size(), 2U);
    const CsvCells& r = rows[1];
    EXPECT_EQ(r[3], "-");  // never reached the checker
    // A received time of -1 turns both its raw cell and its text cell into "-".
    EXPECT_EQ(CsvCells(r.begin() + 4, r.begin() + 6), CsvCells(2, "-"));
    EXPECT_EQ(r[8], "-");     // seq no base
    EXPECT_EQ(r[10], "-");    // ms no
    EXPECT_EQ(r[11], "");     // no outcome
    // pa st minus the received time subtracts -1 as it stands: 100 - (-1) = 101.
    EXPECT_EQ(r[14], "101");  // base -1 counts as a number
    EXPECT_EQ(CsvCells(r.begin() + 18, r.begin() + 24), CsvCells(6, "-"));  // dd st, dd ed
    // Both dd stages are unset, so cd st is measured from the last stage present: 500 - 300 = 200.
    EXPECT_EQ(r[26], "200");  // cd st measured from pa ed
    // These five cells are cd ed's raw, text and difference cells and cd defer's raw and text
    // cells.
    EXPECT_EQ(CsvCells(r.begin() + 27, r.end()), CsvCells(5, "-"));
}

// A block of 10 packets with 2 parity: positions 0-7 are media slices, 8 and 9 parity.
TEST_F(TimelineReportTest, SlotClassComesFromTheBlockSizeAndTheParityCount) {
    PacketTraceInfoList packets;
    // Sequences 20-29 against base 20 give positions 0-9. With a block of 10 and 2 parity,
    // positions 0-7 are "ms" and 8-9 are "pp".
    for (int64_t seq = 20; seq < 30; ++seq) {
        packets.push_back(packet(3, 1, seq, 20, 40));
    }
    packets.push_back(packet(3, 1, 30, 30, -1));  // a parity packet skipped by the checker
    const MsTraceInfoList units = {unit(3, 1, 40, 10)};
    const CsvTable rows = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writePacketTraceFile(file, packets, tokyoMidnight(), units);
    });
    // The caption row plus eleven packet rows.
    ASSERT_EQ(rows.size(), 12U);
    CsvCells classes;
    for (size_t i = 1; i < rows.size(); ++i) {
        // Column 3 holds the slot class.
        classes.push_back(rows[i][3]);
    }
    EXPECT_EQ(classes,
              (CsvCells{"ms", "ms", "ms", "ms", "ms", "ms", "ms", "ms", "pp", "pp", "pp"}));
}

// Read as a signed byte, rollover 200 is 200 - 256 = -56, times 2^31 sequence values per rollover.
// In the same way, count 255 with sequence 2^31 - 1 gives -2^31 + 2^31 - 1 = -1.
constexpr int64_t kRollover200 = -56LL * (1LL << 31);  // full number of rollover 200, sequence 0

// The packet with its sequence number and block base taken as set, whatever their values.
PacketTraceInfo numbered(PacketTraceInfo p) {
    // packet() only sets hasSeqNoBase when the base is not -1. Setting both flags here makes -1 a
    // real sequence number or base.
    p.hasSeqNo = true;
    p.hasSeqNoBase = true;
    return p;
}

// One row of the receiver-and-kind slot lookup: the packet, the expected class cell and whether
// the not-found line shows.
struct SlotCase {
    const char* what;
    PacketTraceInfo packet;
    const char* cell;
    bool notFound;  // the not-found line is printed
};

TEST_F(TimelineReportTest, SlotClassIsMatchedWithinTheReceiverAndKindOnly) {
    // Unit 40 of stream 3 video has blocks of 10; unit 40 of stream 4 video and of stream 3
    // audio have blocks of 4.
    const MsTraceInfoList units = {unit(4, 1, 40, 4), unit(3, 2, 40, 4), unit(3, 1, 40, 10)};
    // Positions are seq - base, judged against unit 40 of the packet's own receiver and kind
    // (block 10). So 5 - 0 = 5 is media, 7 is media and 9 is parity. Parity 30 leaves no media
    // positions in a block of 10, so even position 5 is "pp". Likewise -1 - (-10) = 9 is parity
    // and 5 - (-1) = 6 is media. A missing spec, a capped parity or a missing number gives "-"
    // without the not-found line, which only a missing receiver or kind prints.
    const std::vector<SlotCase> cases = {
        {"own receiver and kind", packet(3, 1, 5, 0, 40), "ms", false},
        {"no unit of its receiver", packet(5, 1, 5, 0, 40), "-", true},
        {"no unit of its kind", packet(3, 3, 5, 0, 40), "-", true},
        {"no spec known", packet(3, 1, 5, 0, 40, -1), "-", false},
        {"parity count capped", packet(3, 1, 5, 0, 40, TraceSpecInfo::PARITY_LIMIT), "-", false},
        {"largest exact parity", packet(3, 1, 5, 0, 40, 30), "pp", false},
        {"no sequence number", packet(3, 1, -1, 0, 40), "-", false},
        {"no block base", packet(3, 1, 5, -1, 40), "-", false},
        // Rollover counts of 128 and more make full sequence numbers negative.
        {"negative full number, media slice", packet(3, 1, kRollover200 + 7, kRollover200, 40),
         "ms", false},
        {"negative full number, parity", packet(3, 1, kRollover200 + 9, kRollover200, 40), "pp",
         false},
        // -1 is a full number too: rollover count 255, sequence 2^31 - 1.
        {"full number -1, block based there", numbered(packet(3, 1, -1, -1, 40)), "ms", false},
        {"full number -1, parity", numbered(packet(3, 1, -1, -10, 40)), "pp", false},
        {"full number 5, block based at -1", numbered(packet(3, 1, 5, -1, 40)), "ms", false},
    };
    // Each case writes its own one-packet report against the same three units.
    for (const SlotCase& c : cases) {
        const CsvTable rows = writeReport([&](PlatformFile& file) {
            return TraceFileWriter::writePacketTraceFile(file, {c.packet}, tokyoMidnight(), units);
        });
        ASSERT_EQ(rows.size(), 2U) << c.what;
        EXPECT_EQ(rows[1][3], c.cell) << c.what;
        // The line names the packet's unit number, 40, which in the failing cases exists only for
        // other receivers or kinds.
        EXPECT_EQ(console_.find("MsTraceInfo is not found: msInfoNumber=40\n") != std::string::npos,
                  c.notFound)
            << c.what;
    }
}

// Packets traced through the analyser and checker into the packet CSV: a full number of -1
// (rollover count 255, sequence 2^31 - 1) is a number like any other; only a packet whose number
// was never recorded has no slot class. Blocks of 3 with 1 parity, handed on as unit 7.
enum class Unnumbered { None, Analysed, CheckedAlone };

// One traced block: how its packets are numbered and checked, and which class each report row
// should show.
struct TracedSlotCase {
    const char* what;
    std::vector<int64_t> seqs;  // numbered packets, checked in this order as one block
    int32_t firstOffset;        // of the block's first packet checked
    Unnumbered unnumbered;      // a packet without a number, analysed after them
    CsvCells classes;           // of every packet, in order
};

TEST_F(TimelineReportTest, TracedFullNumberMinusOneHasItsSlotClass) {
    // In "its first lost", the first packet checked is at offset 1, so a block starting at -1
    // covers 0 and 1 while its first slot never arrives. The unnumbered packet takes the packet
    // number after the numbered ones and shows "-".
    const std::vector<TracedSlotCase> cases = {
        {"block based at -1", {-1, 0, 1}, 0, Unnumbered::None, {"ms", "ms", "pp"}},
        {"-1 inside a block based before it", {-2, -1, 0}, 0, Unnumbered::None, {"ms", "ms", "pp"}},
        {"parity at -1", {-3, -2, -1}, 0, Unnumbered::None, {"ms", "ms", "pp"}},
        {"block based at -1, its first lost", {0, 1}, 1, Unnumbered::None, {"ms", "pp"}},
        {"no number beside a block based at -1",
         {-1, 0, 1},
         0,
         Unnumbered::Analysed,
         {"ms", "ms", "pp", "-"}},
        {"no number, checked as a block", {}, 0, Unnumbered::CheckedAlone, {"-"}},
    };
    for (const TracedSlotCase& c : cases) {
        Pipeline p;
        p.event(3, PAV, 1 | (1 << 3), STREAM);  // format 1, 1 parity
        const auto count = static_cast<int64_t>(c.seqs.size());
        // Packet numbers start at 1 and take the seqs in order.
        for (int64_t n = 1; n <= count; ++n) {
            p.analyse(n, c.seqs[static_cast<size_t>(n - 1)]);
        }
        const int64_t unnumbered = count + 1;
        if (c.unnumbered != Unnumbered::None) {
            // The unnumbered packet is analysed after the numbered ones, under the next packet
            // number.
            p.analyseWithoutNumber(unnumbered);
        }
        for (int64_t n = 1; n <= count; ++n) {
            // Only the block's first check passes its offset in the block; the rest pass -1.
            p.check(n, n == 1 ? c.firstOffset : -1);
            // Each packet but the last gets event 104 ("doCheck end"). The last gets 105 ("request
            // RestoreData"), which hands the block on as unit 7.
            p.event(n == count ? 105 : 104, CDV, 0, 7);
        }
        if (c.unnumbered == Unnumbered::CheckedAlone) {
            // This packet is checked on its own as offset 0 of a block and handed on as unit 8,
            // apart from unit 7.
            p.check(unnumbered, 0).event(105, CDV, 0, 8);
        }
        Analysis a(p.records());
        const PacketTraceInfoList packets = a.packets();
        // Units are built from the packets just derived, so both come from the same records.
        const MsTraceInfoList units = a.units(packets);
        const CsvTable rows = writeReport([&](PlatformFile& file) {
            return TraceFileWriter::writePacketTraceFile(file, packets, tokyoMidnight(), units);
        });
        CsvCells classes;
        for (size_t i = 1; i < rows.size(); ++i) {
            classes.push_back(rows[i][3]);
        }
        EXPECT_EQ(classes, c.classes) << c.what;
    }
}

TEST_F(TimelineReportTest, UnitRowWithRecoveryAndCallbacks) {
    // Differences run from stage to stage: fr st 3100 - 3000 requested = 100, fr ed 300, rd st
    // 100, rd ed 400, on receive st 100, on receive ed 500. The jpg meta start is measured from rd
    // ed, 4100 - 3900 = 200, and its end from its start, 100.
    MsTraceInfo m = unit(3, 1, 40, 10);
    m.outputSize = 9000;
    m.fecFailCount = 0;
    m.fecResult = FEC_RECOVERED;
    m.requestTime = 3000;
    m.frStartTime = 3100;
    m.frEndTime = 3400;
    m.rdStartTime = 3500;
    m.rdEndTime = 3900;
    m.onReceiveStartTime = 4000;
    m.onReceiveEndTime = 4500;
    m.onReceiveStartTimeJpgMeta = 4100;
    m.onReceiveEndTimeJpgMeta = 4200;
    const CsvTable rows = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writeMsTraceFile(file, {m}, tokyoMidnight());
    });
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0], kMsCaptions);
    EXPECT_EQ(rows[1],
              (CsvCells{"3",      "1",      "40",     "10",     "19",        "0",      "7777",
                        "10",     "8",      "12",     "9000",   "Recovered", "1000",   at(1000),
                        "2000",   at(2000), "3000",   at(3000), "3100",      at(3100), "100",
                        "3400",   at(3400), "300",    "3500",   at(3500),    "100",    "3900",
                        at(3900), "400",    "4000",   at(4000), "100",       "4500",   at(4500),
                        "500",    "4100",   at(4100), "200",    "4200",      at(4200), "100"}));
    // With one unit, the progress reads 100 % twice, as it does for packets.
    EXPECT_EQ(console_,
              "\rTrace ms information writing:  100 %\rTrace ms information writing:  100 %\n");
}

TEST_F(TimelineReportTest, UnitWithoutRecoveryShowsItsLostCountAndMeasuresFromTheRequest) {
    // A fail count with no outcome shows the count. With neither, the cell shows "-".
    // FEC_CANT_RECOVER prints its own text.
    MsTraceInfo lost = unit(3, 1, 41, 10);
    lost.fecFailCount = 2;
    lost.requestTime = 3000;
    lost.rdStartTime = 3200;
    MsTraceInfo unset = unit(3, 1, 42, 10);
    MsTraceInfo failed = unit(3, 1, 43, 10);
    failed.fecResult = FEC_CANT_RECOVER;
    const CsvTable rows = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writeMsTraceFile(file, {lost, unset, failed}, tokyoMidnight());
    });
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[1][11], "2");
    // fr st and fr ed are unset, so their six cells are "-" and rd st falls back to the request
    // time: 3200 - 3000 = 200.
    EXPECT_EQ(CsvCells(rows[1].begin() + 18, rows[1].begin() + 24), CsvCells(6, "-"));
    EXPECT_EQ(rows[1][26], "200");  // rd st from req time
    EXPECT_EQ(rows[2][11], "-");
    EXPECT_EQ(rows[3][11], "Can't Recover");
}

TEST_F(TimelineReportTest, EmptyListsWriteOnlyTheHeaders) {
    const CsvTable packets = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writePacketTraceFile(file, {}, tokyoMidnight(), {});
    });
    // Only the caption row is written. With no rows to count, the progress reads -1 % once.
    EXPECT_EQ(packets, CsvTable{kPacketCaptions});
    EXPECT_EQ(console_, "\rTrace packet information writing:  -1 %\n");
    const CsvTable units = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writeMsTraceFile(file, {}, tokyoMidnight());
    });
    EXPECT_EQ(units, CsvTable{kMsCaptions});
    EXPECT_EQ(console_, "\rTrace ms information writing:  -1 %\n");
}

// Times from a hostile file: a start at the end of the instant's range and a base far below
// zero give saturated texts, not an overflow.
TEST_F(TimelineReportTest, ExtremeStartAndBaseSaturate) {
    // pa st is INT64_MAX after a received time of INT64_MIN. The raw cell prints as it is, the
    // text clamps at the largest instant, and the difference INT64_MAX - INT64_MIN clamps at
    // INT64_MAX.
    PacketTraceInfo p = packet(3, 1, 5, 0, 40);
    p.receivedTime = INT64_MIN;
    p.paStartTime = INT64_MAX;
    const TraceInstant end(std::chrono::nanoseconds(INT64_MAX - 10));
    const CsvTable rows = writeReport([&](PlatformFile& file) {
        return TraceFileWriter::writePacketTraceFile(file, {p}, end, {});
    });
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[1][12], std::to_string(INT64_MAX));
    EXPECT_EQ(rows[1][13], TraceFileWriter::dateTimeStr(TraceInstant::max()));
    EXPECT_EQ(rows[1][14], std::to_string(INT64_MAX));
}

TEST(TimelineReportRefused, RefusedWritesAreCounted) {
    // This test has no fixture, so stdout is captured here and dropped to absorb the progress
    // text.
    RefusingFile file;
    ::testing::internal::CaptureStdout();
    // Each writer returns its refused writes: the caption row and the one data row, 2 each, so 4
    // writes reach the file in all.
    EXPECT_EQ(
        TraceFileWriter::writePacketTraceFile(file, {packet(3, 1, 5, 0, 40)}, tokyoMidnight(), {}),
        2);
    EXPECT_EQ(TraceFileWriter::writeMsTraceFile(file, {unit(3, 1, 40, 10)}, tokyoMidnight()), 2);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(file.writes, 4);
}

}  // namespace
}  // namespace tamor::test
