/*
 * Checks that TraceFileWriter writes a trace file byte for byte as the format describes, by
 * building the expected bytes separately from the Trace's start values and buffer and comparing
 * the two. The cases cover an empty trace, the record order in ring and non-ring buffers, a 64-bit
 * count far past 2^31, and two failures: a directory that does not exist, and a platform file
 * whose writes are refused through a swapped platformFileFactory. TZ is set before any conversion,
 * so the local-time block is predictable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/pf/pf_api.h"
#include "rxlib/pf/platform_file.h"
#include "rxlib/pf/platform_file_cpp.h"
#include "rxlib/trace/trace.h"
#include "rxlib/trace/trace_file_writer.h"
#include "tests/trace/scratch_directory.h"

namespace tamor {
namespace {

// The local time in the file comes from TZ, read once by the first conversion: fix it before.
const bool fixedZone = [] { return ::setenv("TZ", "Asia/Tokyo", 1) == 0; }();
constexpr auto TOKYO_OFFSET = std::chrono::hours(9);  // no daylight saving

using Bytes = std::vector<uint8_t>;

// Appends the low width bytes of value, least significant first; bits above width * 8 are dropped.
void putLe(Bytes& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// The expected file, built from the format alone.
Bytes expectedFile(const Trace& trace, const std::vector<std::shared_ptr<TraceObjectInfo>>& objects,
                   const std::vector<int32_t>& slots) {
    using namespace std::chrono;
    Bytes out;
    putLe(out, 1, 2);
    putLe(out, objects.size(), 2);
    putLe(out, slots.size(), 4);
    putLe(out, static_cast<uint64_t>(trace.startNs()), 8);

    const auto since = trace.startInstant().time_since_epoch();
    const auto secs = floor<seconds>(since);
    // Only the whole seconds are shifted by nine hours to get the local date and time, so 23:30
    // UTC would give 08:30 on the next day.
    const auto local = sys_seconds(secs) + TOKYO_OFFSET;
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> tod{local - day};
    putLe(out, static_cast<uint64_t>(secs.count()), 8);
    // The sub-second part is stored apart from the seconds as nanoseconds in 4 bytes.
    putLe(out, static_cast<uint64_t>(duration_cast<nanoseconds>(since - secs).count()), 4);
    putLe(out, static_cast<uint64_t>(static_cast<int>(ymd.year())), 2);
    putLe(out, static_cast<unsigned>(ymd.month()), 1);
    putLe(out, static_cast<unsigned>(ymd.day()), 1);
    putLe(out, static_cast<uint64_t>(tod.hours().count()), 1);
    putLe(out, static_cast<uint64_t>(tod.minutes().count()), 1);
    putLe(out, static_cast<uint64_t>(tod.seconds().count()), 1);
    // 13 zero bytes bring the header to 48: 16 bytes of counts and start, 12 of epoch time and 7
    // of local date and time.
    out.resize(out.size() + 13);

    for (const auto& o : objects) {
        putLe(out, static_cast<uint32_t>(o->traceId), 4);
        putLe(out, static_cast<uint32_t>(o->classId), 4);
        putLe(out, static_cast<uint32_t>(o->key), 4);
        putLe(out, static_cast<uint64_t>(o->kind), 2);
        putLe(out, static_cast<uint64_t>(o->instanceId), 2);
    }
    // Each slot's 16 bytes are copied in the order given, so the slot list states the order the
    // writer must produce.
    for (const int32_t s : slots) {
        const auto record = trace.buffer().subspan(static_cast<size_t>(s) * 16, 16);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

void recordNumbered(Trace& trace, int32_t count) {
    for (int32_t n = 1; n <= count; ++n) {
        // Each record is built from n, so no two records are alike and any change of order changes
        // the file.
        trace.set(1000 + n, n, Trace::PA_DO_ANALYSE_START, n * 3, n);
    }
}

class TraceFileWriterTest : public ::testing::Test {
  protected:
    // Writes and returns the one file written.
    Bytes write(const Trace& trace, const std::vector<std::shared_ptr<TraceObjectInfo>>& objects) {
        // outputFile chooses the file name itself, so the test finds the file by prefix and
        // requires exactly one.
        EXPECT_EQ(TraceFileWriter::outputFile(trace, objects, dir.path(), nullptr), 0);
        const auto files = dir.filesStartingWith("tamorlib_trace_");
        EXPECT_EQ(files.size(), 1U);
        if (files.size() != 1) {
            return {};
        }
        EXPECT_TRUE(files[0].ends_with(".dat"));
        // Only the length is compared with the sample name, not its digits.
        EXPECT_EQ(files[0].size(), std::string("tamorlib_trace_261213044715.dat").size());
        return dir.read(files[0]);
    }

    test::ScratchDirectory dir;
};

TEST_F(TraceFileWriterTest, RoundTripIsByteExact) {
    ASSERT_TRUE(fixedZone);
    const std::vector<std::shared_ptr<TraceObjectInfo>> objects = {
        std::make_shared<TraceObjectInfo>(TraceClassId::UnicastPacketDispatcher, 1, 5004, 0, 0),
        std::make_shared<TraceObjectInfo>(TraceClassId::PacketAnalyser, 2, 3, 1, 0),
        std::make_shared<TraceObjectInfo>(TraceClassId::DataDecryptor, 3, 3, 2, 0x10001),
    };
    Trace trace(8, false);
    recordNumbered(trace, 5);
    const Bytes file = write(trace, objects);
    // (3 header blocks + 3 objects + 5 records) × 16 bytes = 176.
    EXPECT_EQ(file.size(), (3U + 3U + 5U) * 16);
    EXPECT_EQ(file, expectedFile(trace, objects, {0, 1, 2, 3, 4}));
}

TEST_F(TraceFileWriterTest, EmptyTraceIsThreeBlocks) {
    Trace trace(4, false);
    const Bytes file = write(trace, {});
    EXPECT_EQ(file, expectedFile(trace, {}, {}));
    // No objects and no records leaves just the 48-byte header.
    EXPECT_EQ(file.size(), 48U);
}

struct OrderCase {
    const char* what;
    bool ring;
    int32_t recorded;
    std::vector<int32_t> slots;
};

TEST_F(TraceFileWriterTest, RecordsComeOldestFirst) {
    // A 4-slot ring after 6 records holds records 5 and 6 in slots 0 and 1 and records 3 and 4 in
    // slots 2 and 3, so oldest first is 2, 3, 0, 1. After 8 records the next write is at slot 0
    // again, so the order is 0 to 3.
    const OrderCase cases[] = {
        {"ring that wrapped", true, 6, {2, 3, 0, 1}},
        {"ring exactly full", true, 4, {0, 1, 2, 3}},
        {"ring that wrapped twice to slot 0", true, 8, {0, 1, 2, 3}},
        // Late writers pushed the counter past the end; the records are still slots 0..3.
        {"non-ring counted past its end", false, 6, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        // Each case gets its own directory, so the single-file check sees only this case's output.
        test::ScratchDirectory own;
        Trace trace(4, c.ring);
        recordNumbered(trace, c.recorded);
        ASSERT_EQ(TraceFileWriter::outputFile(trace, {}, own.path(), nullptr), 0) << c.what;
        const auto files = own.filesStartingWith("tamorlib_trace_");
        ASSERT_EQ(files.size(), 1U) << c.what;
        EXPECT_EQ(own.read(files[0]), expectedFile(trace, {}, c.slots)) << c.what;
    }
}

// A 64-bit count far past 2^31 still lands inside the buffer.
TEST_F(TraceFileWriterTest, HugeRingCountWrapsInsideTheBuffer) {
    Trace trace(4, true);
    recordNumbered(trace, 6);
    // The count 2^40 + 6 leaves 2 when divided by 4, the same position as 6 records in a 4-slot
    // ring, so the order matches the wrapped case.
    const TraceFileInfo info({}, trace.startNs(), trace.startInstant(), trace.buffer(),
                             (uint64_t{1} << 40) + 6);
    // The valid count is capped at the buffer's 4 slots.
    EXPECT_EQ(info.validCount, 4);
    ASSERT_EQ(TraceFileWriter::outputFile(info, true, dir.path(), nullptr), 0);
    const auto files = dir.filesStartingWith("tamorlib_trace_");
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(dir.read(files[0]), expectedFile(trace, {}, {2, 3, 0, 1}));
}

// Returns a TamorError's code and 0 for any other exception, so the vectors compared below also
// catch a failure of the wrong type.
int32_t codeOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TamorError& e) {
        return e.code();
    } catch (...) {
        return 0;
    }
}

TEST_F(TraceFileWriterTest, UnopenableFileGivesMinus10) {
    Trace trace(4, false);
    std::vector<int32_t> reported;
    // The missing directory makes the open fail; the callback gets the platform's code, while the
    // result is the writer's own file-open code.
    const int32_t result = TraceFileWriter::outputFile(
        trace, {}, dir.path() + "/missing",
        [&](const auto& failure) { reported.push_back(codeOf(failure)); });
    EXPECT_EQ(result, ResultCode::kFileOpenFailed);
    EXPECT_EQ(reported, std::vector<int32_t>{PF_FILE_NO_SUCH_FILE});
}

// A refused write must not pass as a written trace.
TEST_F(TraceFileWriterTest, RefusedWriteIsReported) {
    // Static storage lets the factory lambda below use it without a capture.
    static PfFileApi failingWrites = realPfFileApi();
    failingWrites.write = [](pf_file*, const void*, int32_t) {
        return int32_t{PF_FILE_SYSTEM_FAILURE};
    };
    const PlatformFileFactory saved = platformFileFactory;
    platformFileFactory = [](const auto& directory, const auto& name, auto mode) {
        return PlatformFileCPP::open(failingWrites, directory, name, mode);
    };
    Trace trace(4, false);
    std::vector<int32_t> reported;
    const int32_t result = TraceFileWriter::outputFile(
        trace, {}, dir.path(), [&](const auto& failure) { reported.push_back(codeOf(failure)); });
    // The global factory is restored right after the call and before any check, so a failing check
    // cannot leave later tests with refused writes.
    platformFileFactory = saved;
    // Unlike the open failure, a refused write returns the platform code itself.
    EXPECT_EQ(result, PF_FILE_SYSTEM_FAILURE);
    EXPECT_EQ(reported, std::vector<int32_t>{PF_FILE_SYSTEM_FAILURE});
}

}  // namespace
}  // namespace tamor
