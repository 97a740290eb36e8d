/*
 * Checks the dump file a FrameDump writes while a FrameRestorer runs, by parsing it back and
 * comparing each record with the frame that SliceMaker sliced and fed in. readDump reads a
 * sequence of fixed-size little-endian headers, each followed by its payload. The first test dumps
 * an H.264 stream, including a frame before the IDR, and then a live-view frame on a second
 * stream; the second checks that an unopenable path yields no dump and fixes the file-name
 * pattern.
 */
#include "rxlib/media/frame_dump.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <tuple>

#include "rxlib/logging/logging.h"
#include "rxlib/media/frame_restorer.h"
#include "tests/media/media_test_support.h"
#include "testsupport/media_samples.h"

namespace tamor::test {
namespace {

constexpr int32_t VIDEO = 1;

struct DumpRecord {
    int32_t tag, size, format;
    int64_t pts;
    int32_t slices;
    Bytes payload;
};

// Parses the whole file in one pass; the header fields sit at offsets 0, 4, 8, 12 and 16 (pts as
// two words) and 20.
std::vector<DumpRecord> readDump(const std::filesystem::path& path) {
    const Bytes file = [&] {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }();
    // Builds a little-endian 32-bit value from four bytes; the loop checks that a whole header
    // fits before calling it.
    auto le32 = [&](size_t p) {
        return static_cast<int32_t>(uint32_t{file[p]} | uint32_t{file[p + 1]} << 8 |
                                    uint32_t{file[p + 2]} << 16 | uint32_t{file[p + 3]} << 24);
    };
    std::vector<DumpRecord> records;
    for (size_t p = 0; p + FrameDump::RECORD_HEADER_SIZE <= file.size();) {
        // The pts is the low word at 12 and the high word at 16; each half goes through uint32_t
        // so a low word such as 0xFFFFFFFF is not sign-extended over the high bits.
        DumpRecord r{le32(p),
                     le32(p + 4),
                     le32(p + 8),
                     static_cast<int64_t>(uint64_t(uint32_t(le32(p + 12))) |
                                          uint64_t(uint32_t(le32(p + 16))) << 32),
                     le32(p + 20),
                     {}};
        p += FrameDump::RECORD_HEADER_SIZE;
        // A negative size, or one reaching past the file, ends the parse before assign could read
        // out of bounds, so a truncated record is dropped.
        if (r.size < 0 || p + r.size > file.size())
            break;
        r.payload.assign(file.begin() + p, file.begin() + p + r.size);
        p += r.size;
        records.push_back(r);
    }
    // Fails when a non-empty file yields no whole record.
    EXPECT_EQ(records.empty() ? 0 : 1, file.empty() ? 0 : 1);
    return records;
}

class FrameDumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at once from sharing a
        // directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("tamor_media_dump_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        logging_.setLogLevel(kLogDebug);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::shared_ptr<CapturePrinter> printer_ = std::make_shared<CapturePrinter>();
    Logging logging_{printer_};
    FakeRxInformation rx_;
};

// Every completed frame is dumped as assembled: also frames not delivered, live-view frames
// before cutting, and the loss count in the upper half of the slice field.
TEST_F(FrameDumpTest, DumpParsesBackToTheAssembledFrames) {
    Logger& logger = logging_.getLogger("RDv-1");
    const auto units = splitAtDelimiters(readFixture("baseline_320x240_30.h264"));
    auto data = std::make_shared<RecordingCallback>();
    {
        FrameRestorer restorer(StreamKind::Video, "RDv-1", rx_, logger, 0);
        // Stream id 12 and kind 'v' pick the file name read back below.
        auto dump = FrameDump::open(dir_.string(), 12, 'v', logger);
        ASSERT_TRUE(dump);
        restorer.start(12, data, RestoreCallback::noop(), std::move(dump));
        SliceMaker maker(VIDEO, 1);
        // This frame comes before any IDR and is not delivered, yet the dump still records it with
        // pts 100.
        for (const auto& s : maker.frame(units[1], 100, 600))
            restorer.request(s, 0);  // before IDR
        auto idr = maker.frame(units[0], 200, 600);
        // The 2 given with the IDR's first slice appears in the dump as 2 * 65536 added to the
        // slice count.
        restorer.request(idr[0], 2);
        for (size_t i = 1; i < idr.size(); ++i)
            restorer.request(idr[i], 0);
        // The file is read only after stop() and the close of what stop() returns.
        restorer.stop()->close(logger);
        // Only the IDR frame reaches the data callback, against two dump records.
        ASSERT_EQ(data->deliveries().size(), 1U);

        const auto records = readDump(dir_ / "tamorlib_data_12_v.bin");
        ASSERT_EQ(records.size(), 2U);
        const int32_t idrSlices = static_cast<int32_t>(idr.size());
        // The pre-IDR unit is sliced again with the same size argument to get its slice count;
        // with n IDR slices and 2 lost, the field holds n + 131072.
        const std::vector<std::tuple<Bytes, int64_t, int32_t>> expected = {
            {units[1], 100, static_cast<int32_t>(maker.frame(units[1], 0, 600).size())},
            {units[0], 200, idrSlices + 2 * 65536}};
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].tag, 0x444D5246);
            EXPECT_EQ(records[i].format, 1);
            EXPECT_EQ(records[i].pts, std::get<1>(expected[i]));
            EXPECT_EQ(records[i].slices, std::get<2>(expected[i]));
            EXPECT_EQ(records[i].payload, std::get<0>(expected[i]));
            // The size field must equal the payload length actually taken from the file.
            EXPECT_EQ(records[i].size, static_cast<int32_t>(records[i].payload.size()));
        }
    }
    {
        // A second stream id gives its own file, so this check sees only the live-view record.
        FrameRestorer restorer(StreamKind::Video, "RDv-1", rx_, logger, 0);
        restorer.start(13, data, RestoreCallback::noop(),
                       FrameDump::open(dir_.string(), 13, 'v', logger));
        const Bytes frame =
            sim::makeLiveViewFrame(readFixture("baseline_48x32.jpg"), sim::patternBytes(20, 1));
        SliceMaker maker(VIDEO, FrameRestorer::LIVE_VIEW_FORMAT);
        // The live-view frame is dumped whole, before any cutting, with its negative pts kept as
        // given.
        for (const auto& s : maker.frame(frame, -5))
            restorer.request(s, 0);
        restorer.stop()->close(logger);
        const auto records = readDump(dir_ / "tamorlib_data_13_v.bin");
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0].payload, frame);
        EXPECT_EQ(records[0].pts, -5);
        EXPECT_EQ(records[0].format, 3);
    }
}

TEST_F(FrameDumpTest, UnopenableDumpIsLoggedAndSkipped) {
    Logger& logger = logging_.getLogger("RDa-1");
    // open does not create missing parent directories; it returns an empty result instead.
    EXPECT_FALSE(FrameDump::open((dir_ / "missing" / "deeper").string(), 1, 'a', logger));
    // Stream id, then the kind letter: the same pattern as the files read above.
    EXPECT_EQ(FrameDump::fileName(7, 'a'), "tamorlib_data_7_a.bin");
}

}  // namespace
}  // namespace tamor::test
