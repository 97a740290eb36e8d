/*
 * Checks how log lines are built and written. MdLogFormatPrefix turns the line's category bits,
 * the logger's mask and a device tag into a prefix at a fixed time, so the output is exact.
 * MdLogUtil writes through syslog, which syslog_capture records with priority and text. The
 * fixture clears the capture before each test, and at teardown it checks that openlog was never
 * called.
 */
#include "adaptor_common/MdLogUtil.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <syslog.h>

#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/adaptor_common/syslog_capture.h"

namespace qalo_mandek {
namespace {

// 2023-11-14 22:13:20.123 UTC, local clock shown as 13:05:09.123.
constexpr MdLogTime kFixedTime{1700000000123ull, 13, 5, 9, 123};

struct PrefixCase {
    const char* what;
    uint32_t mask;
    uint32_t logType;
    uint64_t tag;
    const char* prefix;
};

// Core bit 0x1 wins over the adaptor bit 0x1000 for the banner. Bit 0x01000000 in the mask adds
// the epoch stamp. Bit 0x02000000 adds the clock time only when it is in both the mask and the
// line. A zero tag drops the Dev field. Line bit 0x04000000 replaces the whole prefix with
// "mm:ss.mmm,tag,", where the tag is printed as signed decimal: 0x55aa becomes 21930 and all-ones
// becomes -1.
TEST(MdLogPrefix, BannersStampsTagAndTraceForm) {
    const PrefixCase cases[] = {
        {"adaptor category with tag", 0x1000, 0x1000, 0x55aa, "[Ovanto SDK -Adaptor][Dev:55aa] "},
        {"adaptor category, no tag", 0x1000, 0x1000, 0, "[Ovanto SDK -Adaptor] "},
        {"core category", 0x1, 0x1, 0, "[Ovanto SDK -Core] "},
        {"core wins over adaptor", 0x1001, 0x1001, 0, "[Ovanto SDK -Core] "},
        {"no banner category", 0x01000000, 0x01000000, 0, "[1700000000123] "},
        {"epoch stamp for every line", 0x01001000, 0x1000, 0,
         "[Ovanto SDK -Adaptor][1700000000123] "},
        {"epoch stamp asked by the line", 0x40, 0x40, 0, "[Ovanto SDK -Core][1700000000123] "},
        {"clock time in mask and line", 0x2001000, 0x2001000, 0,
         "[Ovanto SDK -Adaptor][13:05:09.123] "},
        {"clock time only in line", 0x1000, 0x2001000, 0, "[Ovanto SDK -Adaptor] "},
        {"clock time only in mask", 0x2001000, 0x1000, 0, "[Ovanto SDK -Adaptor] "},
        {"all stamps and tag", 0x03001000, 0x2001000, 0xabc,
         "[Ovanto SDK -Adaptor][1700000000123][13:05:09.123][Dev:abc] "},
        {"widest tag", 0x1000, 0x1000, 0xFFFFFFFFFFFFFFFFull,
         "[Ovanto SDK -Adaptor][Dev:ffffffffffffffff] "},
        {"trace line", 0x1000, 0x04001000, 0x55aa, "05:09.123,21930,"},
        {"trace line, tag printed signed", 0x1000, 0x04001000, 0xFFFFFFFFFFFFFFFFull,
         "05:09.123,-1,"},
        {"trace line skips stamps", 0x03001000, 0x06001040, 0, "05:09.123,0,"},
    };
    for (const PrefixCase& c : cases) {
        char out[128];
        const size_t length =
            MdLogFormatPrefix(out, sizeof out, c.logType, c.mask, c.tag, kFixedTime);
        EXPECT_STREQ(out, c.prefix) << c.what;
        EXPECT_EQ(length, std::strlen(c.prefix)) << c.what;
    }
}

// The 8-byte buffer keeps 7 characters plus the terminator, and the returned length is what was
// written, not what the full prefix would need.
TEST(MdLogPrefix, SmallBufferStaysTerminated) {
    char out[8];
    const size_t length = MdLogFormatPrefix(out, sizeof out, 0x1000, 0x1000, 0x55aa, kFixedTime);
    EXPECT_EQ(length, 7u);
    EXPECT_STREQ(out, "[Ovanto");
}

// Uses the same unit as the epoch stamp, so a stamp can be bracketed by readings taken before and
// after the write.
uint64_t NowMilliseconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

class MdLogUtilTest : public ::testing::Test {
  protected:
    void SetUp() override { syslog_capture::Clear(); }
    void TearDown() override { EXPECT_EQ(syslog_capture::OpenlogCalls(), 0); }

    // Also checks that every captured line was written at LOG_NOTICE.
    static std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const syslog_capture::Line& line : syslog_capture::Lines()) {
            EXPECT_EQ(line.priority, LOG_NOTICE);
            texts.push_back(line.text);
        }
        return texts;
    }
};

struct LineCase {
    const char* what;
    uint32_t mask;
    uint32_t logType;
    uint64_t tag;
    const char* pattern;  // regular expression for the whole line; null: nothing written
};

// A category outside the mask, or a zero mask, writes nothing. In the trace form the message
// follows the comma directly, with no space.
TEST_F(MdLogUtilTest, LinesWrittenToTheSystemLog) {
    const LineCase cases[] = {
        {"category outside the mask", 0x1000, 0x20000, 0x55aa, nullptr},
        {"zero mask", 0, 0xFFFFFFFF, 0, nullptr},
        {"banner, tag, message", 0x1000, 0x1000, 0x55aa,
         R"(\[Ovanto SDK -Adaptor\]\[Dev:55aa\] Connect\.)"},
        {"epoch stamp, no tag", 0x01001000, 0x1000, 0,
         R"(\[Ovanto SDK -Adaptor\]\[[0-9]{13}\] Connect\.)"},
        {"local clock time", 0x2001000, 0x2001000, 0,
         R"(\[Ovanto SDK -Adaptor\]\[[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3}\] Connect\.)"},
        {"clock bit only in the line", 0x1000, 0x2001000, 0,
         R"(\[Ovanto SDK -Adaptor\] Connect\.)"},
        {"trace line", 0x10000, 0x04010000, 0x55aa,
         R"([0-5][0-9]:[0-6][0-9]\.[0-9]{3},21930,Connect\.)"},
    };
    for (const LineCase& c : cases) {
        syslog_capture::Clear();
        MdLogUtil logger(c.tag, c.mask);
        logger.OutputMdLogFile(c.logType, "Connect.");
        const std::vector<std::string> texts = Texts();
        if (c.pattern == nullptr) {
            EXPECT_TRUE(texts.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(texts.size(), 1u) << c.what;
        EXPECT_TRUE(std::regex_match(texts[0], std::regex(c.pattern)))
            << c.what << ": " << texts[0];
    }
}

// The stamp must lie between the two wall-clock readings taken around the write.
TEST_F(MdLogUtilTest, EpochStampIsTheWallClockInMilliseconds) {
    MdLogUtil logger(0, 0x01001000);
    const uint64_t before = NowMilliseconds();
    logger.OutputMdLogFile(0x1000, "x");
    const uint64_t after = NowMilliseconds();
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(texts[0], match, std::regex(R"(\[Ovanto SDK -Adaptor\]\[([0-9]+)\] x)")));
    const uint64_t stamp = std::stoull(match[1]);
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

// Percent sequences in arguments come out literally, a null passed through MdLogText prints
// "(null)", and 0x0c1 is padded to 0x00c1.
TEST_F(MdLogUtilTest, MessageIsPrintedOnceAndNeverUsedAsAFormat) {
    MdLogUtil logger(0, 0x1000);
    const char* cameraName = "Cam %s %n %x";
    logger.OutputMdLogFile(0x1000, "Connect(%s)", cameraName);
    logger.OutputMdLogFile(0x1000, "Connect(%s)", MdLogText(nullptr));
    logger.OutputMdLogFile(0x1000, "serial %s, pid 0x%04x", "A%dB", 0x0c1u);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"[Ovanto SDK -Adaptor] Connect(Cam %s %n %x)",
                                                 "[Ovanto SDK -Adaptor] Connect((null))",
                                                 "[Ovanto SDK -Adaptor] serial A%dB, pid 0x00c1"}));
}

// The 20000-character message keeps 16382 characters after the 32-character prefix.
TEST_F(MdLogUtilTest, LongMessageIsCutTo16382Characters) {
    MdLogUtil logger(0x55aa, 0x1000);
    const std::string message(20000, 'm');
    logger.OutputMdLogFile(0x1000, "%s", message.c_str());
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    const std::string prefix = "[Ovanto SDK -Adaptor][Dev:55aa] ";
    ASSERT_EQ(texts[0].size(), prefix.size() + 16382);
    EXPECT_EQ(texts[0].substr(0, prefix.size()), prefix);
    EXPECT_EQ(texts[0].find_first_not_of('m', prefix.size()), std::string::npos);
}

// Category 0x2000 is not in mask 0x1000, so the line is dropped before formatting and the pointer
// at address 8 is never read.
TEST_F(MdLogUtilTest, BelowTheMaskArgumentsAreNotTouched) {
    MdLogUtil logger(0, 0x1000);
    // Formatting this would read through an invalid pointer.
    const char* unreadable = reinterpret_cast<const char*>(uintptr_t{8});
    logger.OutputMdLogFile(0x2000, "%s", unreadable);
    EXPECT_TRUE(Texts().empty());
}

// The default logger writes nothing, so "before" is missing. The copy carries the mask and tag
// that were set beforehand.
TEST_F(MdLogUtilTest, MaskAndTagChangesApplyToLaterLines) {
    MdLogUtil logger;
    logger.OutputMdLogFile(0x1000, "before");
    logger.SetLogMask(0x1000);
    logger.SetDeviceTag(0x10);
    MdLogUtil copy = logger;
    copy.OutputMdLogFile(0x1000, "after");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"[Ovanto SDK -Adaptor][Dev:10] after"}));
}

// Four threads each write 200 lines. All 800 must be captured, and each must match one whole,
// unmixed line.
TEST_F(MdLogUtilTest, ConcurrentCallersEachWriteWholeLines) {
    MdLogUtil logger(0x7, 0x1000);
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLinesEach; ++i) {
                logger.OutputMdLogFile(0x1000, "thread %d line %d", t, i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads * kLinesEach));
    for (const std::string& text : texts) {
        EXPECT_TRUE(std::regex_match(
            text, std::regex(R"(\[Ovanto SDK -Adaptor\]\[Dev:7\] thread [0-3] line [0-9]+)")))
            << text;
    }
}

}  // namespace
}  // namespace qalo_mandek
