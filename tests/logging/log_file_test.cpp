/*
 * Checks that LogFile forwards writes to its PlatformFile only until it is closed, and closes that
 * file once however often close is called. RecordingFile logs just the text writes and the closes
 * into a caller's vector; every other method returns 0 and records nothing, so the final vector is
 * the whole trace.
 */
#include "rxlib/logging/log_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rxlib/data/buffer.h"

namespace tamor {
namespace {

// Records what reaches the platform file.
class RecordingFile final : public PlatformFile {
  public:
    // Holds a reference: the vector must outlive the LogFile that owns this object.
    explicit RecordingFile(std::vector<std::string>& calls) : calls_(calls) {}
    int32_t close(const ErrorCallback&) override {
        calls_.push_back("close");
        return 0;
    }
    std::optional<std::string> getLastErrorMessage() override { return std::nullopt; }
    int32_t getSize() override { return 0; }
    int32_t read(Buffer&, int32_t) override { return 0; }
    int32_t read(std::span<uint8_t>, int32_t) override { return 0; }
    int32_t readInt() override { return 0; }
    int64_t readLong() override { return 0; }
    int32_t write(const Buffer&) override { return 0; }
    int32_t write(std::span<const uint8_t>) override { return 0; }
    int32_t write(std::string_view text) override {
        calls_.push_back("write " + std::string(text));
        return 0;
    }
    int32_t write(const void*, int32_t) override { return 0; }
    int32_t writeInt(int32_t) override { return 0; }
    int32_t writeLong(int64_t) override { return 0; }

  private:
    std::vector<std::string>& calls_;
};

TEST(LogFileTest, LineWrittenAfterCloseDoesNotTouchTheClosedFile) {
    std::vector<std::string> calls;
    LogFile file(std::make_unique<RecordingFile>(calls));
    file.write("before\n");
    EXPECT_EQ(file.close(), 0);
    // A line that reaches write after close must be dropped, not passed to the closed platform
    // file.
    file.write("captured before the close, run after it\n");
    EXPECT_EQ(file.close(), 0);  // a second close does not close again
    EXPECT_TRUE(file.isClosed());
    // Exactly one write and one close: the late line and the second close left no trace.
    EXPECT_EQ(calls, (std::vector<std::string>{"write before\n", "close"}));
}

}  // namespace
}  // namespace tamor
