/*
 * Tests TraceFileReader::read against byte images written into a scratch directory and read back
 * through PlatformFile. The fixture's readBytes writes the image under a fixed name and hands it
 * to readFile, which opens, reads and closes it. The cases cover an empty trace, decoding of every
 * header, object and record field, an object count with its top bit set, and a table of malformed
 * files. Each malformed file must fail with a given kind and a message fragment. A final case
 * reads back a file produced by TraceFileWriter.
 */
#include "rxlib/trace/trace_file_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rxlib/pf/platform_file.h"
#include "rxlib/trace/trace_file_writer.h"
#include "tests/trace/scratch_directory.h"
#include "tests/trace_analysis/trace_builder.h"

namespace tamor {
namespace {

using test::Bytes;
using test::FileImage;
using test::Object;
using test::Record;

class TraceFileReaderTest : public ::testing::Test {
  protected:
    // Each call overwrites the same file, so earlier images do not linger between cases.
    TraceResult<std::shared_ptr<TraceFileInfo>> readBytes(const Bytes& bytes) {
        dir_.write("trace.dat", std::string(bytes.begin(), bytes.end()));
        return readFile("trace.dat");
    }
    TraceResult<std::shared_ptr<TraceFileInfo>> readFile(const std::string& name) {
        auto file = PlatformFile::open(dir_.path(), name, PlatformFile::Mode::Read);
        EXPECT_NE(file, nullptr);
        auto result = TraceFileReader::read(*file);
        file->close();
        return result;
    }

    test::ScratchDirectory dir_;
};

// The default image has no objects or records and both counts 0, so it is just the 48-byte header.
TEST_F(TraceFileReaderTest, EmptyTraceGivesEmptyInfo) {
    const auto result = readBytes(FileImage{}.bytes());
    ASSERT_TRUE(result.ok()) << result.failure().message;
    const TraceFileInfo& info = *result.value();
    EXPECT_TRUE(info.objects.empty());
    EXPECT_TRUE(info.records.empty());
    EXPECT_EQ(info.count, 0U);
    EXPECT_EQ(info.validCount, 0);
}

TEST_F(TraceFileReaderTest, ReadsHeaderObjectsAndRecords) {
    FileImage image;
    // Every byte differs, so a swapped or shortened 8-byte read would change the value.
    image.startTime = 0x0102'0304'0506'0708;
    image.seconds = 1'700'000'123;
    image.nanos = 999'999'999;
    image.objects = {{1, TraceClassId::UnicastPacketDispatcher, 5004, 1, 0},
                     // the third key is signed: FF FF is -1
                     {2, TraceClassId::DataDecryptor, 3, 1, -1},
                     {3, TraceClassId::FecRecover, 7, 3, 0}};
    // The second record uses the largest 56-bit time and a p16 of 0xFFFF, the extremes of those
    // fields.
    image.records = {{123, 50, 2, 7, -9}, {0x00FF'FFFF'FFFF'FFFF, 4, 1, 0xFFFF, 1}};
    // Bytes after the announced records are not read.
    Bytes bytes = image.bytes();
    // Seven bytes are less than one record. With the count field at 2, validCount stays 2 and the
    // record bytes still match exactly.
    bytes.resize(bytes.size() + 7, 0xAA);
    const auto result = readBytes(bytes);
    ASSERT_TRUE(result.ok()) << result.failure().message;
    const TraceFileInfo& info = *result.value();
    EXPECT_EQ(info.startTime, 0x0102'0304'0506'0708);
    // The count equals seconds times 10^9 plus nanos: 1'700'000'123 s and 999'999'999 ns give
    // 1'700'000'123'999'999'999.
    EXPECT_EQ(info.startDateTime.time_since_epoch().count(), 1'700'000'123'999'999'999);
    ASSERT_EQ(info.objects.size(), 3U);
    const TraceObjectInfo& dd = *info.objects[1];
    EXPECT_EQ(dd.traceId, 2);
    EXPECT_EQ(dd.classId, TraceClassId::DataDecryptor);
    EXPECT_EQ(dd.key, 3);
    EXPECT_EQ(dd.kind, 1);
    EXPECT_EQ(dd.instanceId, -1);
    // A freshly read object carries no analysis state: value -1, the shared none() spec and a null
    // name.
    EXPECT_EQ(dd.value(), -1);
    EXPECT_EQ(dd.spec(), TraceSpecInfo::none());
    EXPECT_EQ(dd.name(), nullptr);
    EXPECT_EQ(info.objects[0]->key, 5004);
    EXPECT_EQ(info.count, 2U);
    EXPECT_EQ(info.validCount, 2);
    const Bytes records = test::recordBytes(image.records);
    EXPECT_EQ(Bytes(info.records.begin(), info.records.end()), records);
}

// 0x8000 fits the 16-bit field with only the top bit set. The read still succeeds, with an empty
// object table.
TEST_F(TraceFileReaderTest, ObjectCountWithTopBitSetReadsNoObjects) {
    FileImage image;
    image.objectCountField = 0x8000;
    const auto result = readBytes(image.bytes());
    ASSERT_TRUE(result.ok()) << result.failure().message;
    EXPECT_TRUE(result.value()->objects.empty());
}

// The bytes are produced lazily per case. message only has to appear somewhere in the failure
// message.
struct HostileCase {
    const char* name;
    std::function<Bytes()> bytes;
    TraceFailureKind kind;
    std::string message;  // contained in the failure's message
};

// One object and stored records are written, while the header announces countField. The file
// length is 48 + 16 + 16 × stored.
Bytes withRecords(int32_t countField, int32_t stored) {
    FileImage image;
    image.objects = {{1, TraceClassId::PacketAnalyser}};
    image.countField = countField;
    for (int32_t i = 0; i < stored; ++i) {
        image.records.push_back({i, 50, 1});
    }
    return image.bytes();
}

// Taken by value, so each truncation works on its own copy.
Bytes cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST_F(TraceFileReaderTest, HostileFilesGiveAClearFailure) {
    const auto full = [] {
        FileImage image;
        image.objects = {{1, TraceClassId::Receiver}, {2, TraceClassId::CheckData}};
        image.records = {{1, 100, 2}, {2, 104, 2}};
        return image.bytes();
    };
    // Overwrites the class ordinal of the second object, whose entry starts at 64 with the ordinal
    // 4 bytes in.
    const auto ordinal = [](uint32_t value) {
        FileImage image;
        image.objects = {{1, TraceClassId::Receiver}, {2, TraceClassId::CheckData}};
        Bytes bytes = image.bytes();
        test::putLe(bytes, 64 + 4, value, 4);
        return bytes;
    };
    // Cuts at 10, 20 and 47 end inside different header blocks, and 47 is one byte short of the
    // header. 48 + 16 + 8 stops halfway through the second object entry. 134'217'728 records
    // (2^27) at 16 bytes each would need 2^31 bytes, so that count is refused as an argument.
    // 134'217'727 passes that check and fails only because the file is too short. 48 + 16 + 16 + 9
    // keeps one whole record and 9 bytes of the next.
    const HostileCase cases[] = {
        {"empty file", [] { return Bytes{}; }, TraceFailureKind::Format, "block 1"},
        {"cut in block 1", [&] { return cut(full(), 10); }, TraceFailureKind::Format, "block 1"},
        {"cut in block 2", [&] { return cut(full(), 20); }, TraceFailureKind::Format, "block 2"},
        {"cut in block 3", [&] { return cut(full(), 47); }, TraceFailureKind::Format, "block 3"},
        {"cut in the object table", [&] { return cut(full(), 48 + 16 + 8); },
         TraceFailureKind::Format, "object 2 of 2"},
        {"class ordinal 8", [&] { return ordinal(8); }, TraceFailureKind::NoSuchElement,
         std::string(ARRAY_NO_MATCH)},
        {"class ordinal -1", [&] { return ordinal(0xFFFF'FFFF); }, TraceFailureKind::NoSuchElement,
         std::string(ARRAY_NO_MATCH)},
        {"negative count", [] { return withRecords(-1, 0); }, TraceFailureKind::InvalidArgument,
         "-1"},
        {"count above the largest buffer", [] { return withRecords(134'217'728, 0); },
         TraceFailureKind::InvalidArgument, "134217728"},
        {"count of 2^31 - 1", [] { return withRecords(INT32_MAX, 1); },
         TraceFailureKind::InvalidArgument, "2147483647"},
        {"count beyond the file", [] { return withRecords(5, 2); }, TraceFailureKind::Format,
         "announces 5 records but holds only 2"},
        {"largest count with no record", [] { return withRecords(134'217'727, 0); },
         TraceFailureKind::Format, "holds only 0"},
        {"last record cut", [&] { return cut(withRecords(2, 2), 48 + 16 + 16 + 9); },
         TraceFailureKind::Format, "holds only 1"},
        {"start date-time out of range",
         [] {
             FileImage image;
             // This many seconds cannot be represented as a start date-time.
             image.seconds = INT64_MAX / 2;
             return image.bytes();
         },
         TraceFailureKind::InvalidArgument, "date-time"},
    };
    for (const HostileCase& c : cases) {
        const auto result = readBytes(c.bytes());
        // ASSERT_FALSE ends the test at the first image that reads successfully, before its
        // failure is inspected.
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.failure().kind, c.kind) << c.name;
        EXPECT_NE(result.failure().message.find(c.message), std::string::npos)
            << c.name << ": " << result.failure().message;
    }
}

// Round trip: whatever the writer stores must come back with the same start time, date-time,
// objects and record bytes.
TEST_F(TraceFileReaderTest, ReadsWhatTheTraceWriterWrote) {
    const std::vector<Object> objects = {{1, TraceClassId::MulticastPacketDispatcher, 5010, 2, 0},
                                         {2, TraceClassId::RestoreData, 4, 3, 0}};
    const std::vector<Record> records = {{10, 0, 1, 0, 7}, {20, 150, 2, 3, 44}, {30, 1, 1}};
    const Bytes bytes = test::recordBytes(records);
    const TraceFileInfo written(test::objectInfos(objects), 77, test::START_INSTANT,
                                std::span<const uint8_t>(bytes), records.size());
    ASSERT_EQ(TraceFileWriter::outputFile(written, false, dir_.path(), nullptr), 0);
    // The scratch directory starts empty, so exactly one file with the writer's prefix must
    // appear.
    const auto names = dir_.filesStartingWith("tamorlib_trace_");
    ASSERT_EQ(names.size(), 1U);

    const auto result = readFile(names[0]);
    ASSERT_TRUE(result.ok()) << result.failure().message;
    const TraceFileInfo& info = *result.value();
    EXPECT_EQ(info.startTime, 77);
    EXPECT_EQ(info.startDateTime, test::START_INSTANT);
    ASSERT_EQ(info.objects.size(), 2U);
    EXPECT_EQ(info.objects[0]->classId, TraceClassId::MulticastPacketDispatcher);
    EXPECT_EQ(info.objects[0]->key, 5010);
    EXPECT_EQ(info.objects[1]->kind, 3);
    EXPECT_EQ(Bytes(info.records.begin(), info.records.end()), bytes);
}

}  // namespace
}  // namespace tamor
