#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rxlib/pf/platform_file.h"
#include "rxlib/trace/trace_file_writer.h"
#include "tests/trace/scratch_directory.h"
#include "tests/trace_reports/csv_reader.h"

namespace tamor::test {

// Time texts come from TZ, read once by the first conversion: fix it before any.
inline const bool kTokyoZone = [] { return ::setenv("TZ", "Asia/Tokyo", 1) == 0; }();

// 1970-01-01 00:00:00 in Tokyo (UTC+9, no daylight saving).
inline TraceInstant tokyoMidnight() {
    using namespace std::chrono;
    return TraceInstant(sys_days(1970y / 1 / 1)) - hours(9);
}

// A file whose every write is refused, counting the attempts.
class RefusingFile final : public PlatformFile {
  public:
    int32_t close(const ErrorCallback&) override { return 0; }
    std::optional<std::string> getLastErrorMessage() override { return "disk full"; }
    int32_t getSize() override { return 0; }
    int32_t read(Buffer&, int32_t) override { return -1; }
    int32_t read(std::span<uint8_t>, int32_t) override { return -1; }
    int32_t readInt() override { return 0; }
    int64_t readLong() override { return 0; }
    int32_t write(const Buffer&) override { return ++writes, -5000; }
    int32_t write(std::span<const uint8_t>) override { return ++writes, -5000; }
    int32_t write(std::string_view) override { return ++writes, -5000; }
    int32_t write(const void*, int32_t) override { return ++writes, -5000; }
    int32_t writeInt(int32_t) override { return ++writes, -5000; }
    int32_t writeLong(int64_t) override { return ++writes, -5000; }

    int32_t writes = 0;
};

// Writes a report into a real file of a scratch directory and reads it back.
class ReportTest : public ::testing::Test {
  protected:
    template <class Write>
    CsvTable writeReport(Write&& write, int32_t expectedResult = 0) {
        auto file = PlatformFile::open(dir_.path(), "report.csv", PlatformFile::Mode::Write);
        EXPECT_TRUE(file);
        if (!file) {
            return {};
        }
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(write(*file), expectedResult);
        console_ = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(file->close(), 0);
        text_ = readText(dir_.path() + "/report.csv");
        return parseCsv(text_);
    }

    ScratchDirectory dir_;
    std::string console_;  // what the writer printed
    std::string text_;     // the file as written
};

}  // namespace tamor::test
