/*
 * Tests Logging end to end: loggers fetched by tag, level gating of what the printer gets,
 * messages built lazily from lambdas, and the log file whose lines carry a time stamp. Each test
 * gets a fresh temporary directory and a CapturePrinter; results are checked from the printer's
 * lines and from the file's text. A Logging owns the file and the level for all its loggers, so
 * setLogLevel, setLogDirectory, openLogFile and closeLogFile act on every logger it handed out.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rxlib/data/result_code.h"
#include "rxlib/logging/local_time.h"
#include "rxlib/logging/log_printer.h"
#include "rxlib/logging/logging.h"
#include "tests/utils/capture_printer.h"

namespace tamor {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class LoggingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; a
        // failure stops SetUp before dir_ is used.
        char dirTemplate[] = "/tmp/tamor_log_XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir_ = dirTemplate;
    }
    // Removes the directory together with any log files a test left behind.
    void TearDown() override { fs::remove_all(dir_); }

    static void logAll(Logger& l) {
        l.e("err");
        l.w("warn");
        l.i("info");
        l.d("debug");
    }
    static std::string readFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // True when text is "[hh:mm:ss.mmm]" + expected[i] + "\n" for each line in turn.
    static bool isStampedLines(const std::string& text, const Lines& expected) {
        // pos walks the text: 14 stamp characters, where each '0' in the shape accepts any digit
        // and every other character must match, then the expected line and its line feed.
        std::size_t pos = 0;
        for (const std::string& line : expected) {
            // substr clips at the end, so text too short for a stamp yields a shorter string,
            // rejected by the size check.
            const std::string stamp = text.substr(pos, 14);
            const std::string shape = "[00:00:00.000]";
            if (stamp.size() != shape.size()) {
                return false;
            }
            for (std::size_t i = 0; i < shape.size(); ++i) {
                const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
                if (shape[i] == '0' ? !digit : stamp[i] != shape[i]) {
                    return false;
                }
            }
            pos += 14;
            if (text.compare(pos, line.size() + 1, line + "\n") != 0) {
                return false;
            }
            pos += line.size() + 1;
        }
        // Requiring pos to reach the end rejects any extra lines after the expected ones.
        return pos == text.size();
    }
    static std::string nameAt(std::chrono::system_clock::time_point t) {
        // Built like the file name the library picks, so tests can compare a name against times
        // taken around the open.
        return "tamorlib_" + LocalDateTime::of(t).fileNameDateTime() + ".log";
    }

    // Declared before logging_, so it exists when logging_ is constructed with it; members
    // initialize in declaration order.
    std::shared_ptr<test::CapturePrinter> printer_ = std::make_shared<test::CapturePrinter>();
    Logging logging_{printer_};
    fs::path dir_;
};

TEST_F(LoggingTest, NothingIsPrintedWhileTheLevelIsOff) {
    logAll(logging_.getLogger("VI"));
    EXPECT_TRUE(printer_->lines().empty());
}

TEST_F(LoggingTest, EachLevelPrintsItsLettersAndAbove) {
    // A logger made while the level is off must still follow a later setLogLevel, checked after
    // the loop.
    Logger& l = logging_.getLogger("PAv");  // made before the level is set
    const std::pair<int32_t, Lines> cases[] = {
        {kLogError, {"[E]:[PAv] err"}},
        {kLogWarn, {"[E]:[PAv] err", "[W]:[PAv] warn"}},
        {kLogInfo, {"[E]:[PAv] err", "[W]:[PAv] warn", "[I]:[PAv] info"}},
        {kLogDebug, {"[E]:[PAv] err", "[W]:[PAv] warn", "[I]:[PAv] info", "[D]:[PAv] debug"}},
    };
    // A fresh Logging per level keeps lines of earlier cases out of each expected list.
    for (const auto& [level, expected] : cases) {
        auto printer = std::make_shared<test::CapturePrinter>();
        Logging logging(printer);
        Logger& fresh = logging.getLogger("PAv");
        logging.setLogLevel(level);
        logAll(fresh);
        EXPECT_EQ(printer->lines(), expected) << "level " << level;
    }
    logging_.setLogLevel(kLogWarn);
    logAll(l);
    EXPECT_EQ(printer_->lines(), (Lines{"[E]:[PAv] err", "[W]:[PAv] warn"}));
}

TEST_F(LoggingTest, SameTagGivesSameLoggerAndTagCanBeReplaced) {
    Logger& a = logging_.getLogger("CDv");
    EXPECT_EQ(&a, &logging_.getLogger("CDv"));
    EXPECT_NE(&a, &logging_.getLogger("CDa"));
    logging_.setLogLevel(kLogInfo);
    a.setTag("CDv:3");
    a.i("running");
    // setTag changes only the printed tag; lookup still goes by the tag the logger was made with.
    EXPECT_EQ(&a, &logging_.getLogger("CDv"));  // kept under the tag it was made with
    EXPECT_EQ(printer_->lines(), Lines{"[I]:[CDv:3] running"});
}

TEST_F(LoggingTest, MessageIsBuiltOnlyWhenWritten) {
    Logger& l = logging_.getLogger("VI");
    logging_.setLogLevel(kLogWarn);
    int built = 0;
    // At Warn a debug message is never built: the lambda is not called, so built stays 0.
    l.d([&] {
        ++built;
        return std::string("costly");
    });
    EXPECT_EQ(built, 0);
    l.w([&] {
        ++built;
        return std::string("cheap enough");
    });
    EXPECT_EQ(built, 1);
    EXPECT_EQ(printer_->lines(), Lines{"[W]:[VI] cheap enough"});
}

TEST_F(LoggingTest, StandardOutputShowsTheMessagePartAndLineFeed) {
    // The standard printer writes to stdout with a trailing line feed and no time stamp.
    Logging logging(std::make_shared<StdLogPrinter>());
    Logger& vi = logging.getLogger("VI");
    logging.setLogLevel(kLogInfo);
    ::testing::internal::CaptureStdout();
    vi.i("Tamor library initialized.");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[I]:[VI] Tamor library initialized.\n");
}

TEST_F(LoggingTest, FileLinesCarryTimeStampInTheDefaultDirectory) {
    // With no directory given, the file goes into "log" under the current directory, so the test
    // moves into its own directory and creates that subdirectory first.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    fs::create_directory("log");
    Logger& vi = logging_.getLogger("VI");
    logging_.setLogLevel(kLogInfo);
    EXPECT_EQ(logging_.logFileName(), std::nullopt);  // file logging not yet on

    const auto before = std::chrono::system_clock::now();
    EXPECT_EQ(logging_.setLogDirectory(std::nullopt), 0);
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(logging_.logFileName().has_value());
    const std::string name = *logging_.logFileName();
    // File names have second resolution and the clock may cross a second during the open, so
    // either bound is accepted.
    EXPECT_TRUE(name == nameAt(before) || name == nameAt(after)) << name;

    logAll(vi);
    EXPECT_EQ(logging_.closeLogFile(), 0);
    fs::current_path(cwd);

    const std::string text = readFile(dir_ / "log" / name);
    EXPECT_TRUE(isStampedLines(text, {"[E]:[VI] err", "[W]:[VI] warn", "[I]:[VI] info"})) << text;
    // The printer gets the same lines without the stamp the file lines carry.
    EXPECT_EQ(printer_->lines(), (Lines{"[E]:[VI] err", "[W]:[VI] warn", "[I]:[VI] info"}));
}

TEST_F(LoggingTest, LevelOffClosesTheFileAndALaterLevelOpensANewOne) {
    Logger& l = logging_.getLogger("RVv");
    logging_.setLogLevel(kLogInfo);
    EXPECT_EQ(logging_.setLogDirectory(dir_.string()), 0);
    EXPECT_EQ(logging_.logDirectory(), dir_.string());
    ASSERT_TRUE(logging_.logFileName().has_value());
    const std::string first = *logging_.logFileName();
    l.i("one");

    // Switching the level off closes the file and clears its name; the next error goes nowhere.
    logging_.setLogLevel(kLogOff);
    EXPECT_EQ(logging_.logFileName(), std::nullopt);
    l.e("dropped");  // level off: nowhere
    EXPECT_TRUE(isStampedLines(readFile(dir_ / first), {"[I]:[RVv] one"}));

    // The reopened file may get the same name within the same second; removing the first makes the
    // later check see only the second file's lines.
    fs::remove(dir_ / first);
    logging_.setLogLevel(kLogDebug);
    ASSERT_TRUE(logging_.logFileName().has_value());
    l.d("two");
    const std::string second = *logging_.logFileName();
    EXPECT_EQ(logging_.closeLogFile(), 0);
    EXPECT_TRUE(isStampedLines(readFile(dir_ / second), {"[D]:[RVv] two"}));
}

TEST_F(LoggingTest, NewDirectoryAppliesToTheNextFile) {
    const fs::path other = dir_ / "other";
    fs::create_directory(other);
    logging_.setLogLevel(kLogInfo);
    EXPECT_EQ(logging_.setLogDirectory(dir_.string()), 0);
    const std::string name = *logging_.logFileName();
    // A new directory does not move the open file; only the next openLogFile uses it.
    EXPECT_EQ(logging_.setLogDirectory(other.string()), 0);  // the open file stays where it is
    EXPECT_EQ(logging_.logFileName(), name);
    EXPECT_TRUE(fs::exists(dir_ / name));
    logging_.closeLogFile();
    EXPECT_EQ(logging_.openLogFile(), 0);
    EXPECT_TRUE(fs::exists(other / *logging_.logFileName()));
}

TEST_F(LoggingTest, OpenFailureGivesMinusTenAndWarnsThroughTheInterfaceLogger) {
    // The open failure is reported through the "VI" logger, so it has to exist first.
    Logger& vi = logging_.getLogger("VI");
    (void)vi;
    logging_.setLogLevel(kLogWarn);
    // The missing directory makes the open fail with kFileOpenFailed, and one warning naming the
    // error is printed.
    EXPECT_EQ(logging_.setLogDirectory((dir_ / "missing").string()), ResultCode::kFileOpenFailed);
    EXPECT_EQ(logging_.logFileName(), std::nullopt);
    const Lines lines = printer_->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[W]:[VI] tamor::TamorError")) << lines[0];
    // Logging goes on to standard output; the next open tries again.
    fs::create_directory(dir_ / "missing");
    // The failed directory stays set, so once it exists the next open succeeds there.
    EXPECT_EQ(logging_.openLogFile(), 0);
    EXPECT_TRUE(logging_.logFileName().has_value());
}

TEST_F(LoggingTest, OpenFailureIsSilentBelowWarning) {
    logging_.getLogger("VI");
    logging_.setLogLevel(kLogError);
    // At Error level the failure warning is below the threshold, so nothing reaches the printer.
    EXPECT_EQ(logging_.setLogDirectory((dir_ / "missing").string()), ResultCode::kFileOpenFailed);
    EXPECT_TRUE(printer_->lines().empty());
}

TEST_F(LoggingTest, CloseWithoutFileReturnsZero) {
    EXPECT_EQ(logging_.closeLogFile(), 0);
    logging_.setLogLevel(kLogInfo);
    // Closing with no file open returns 0 whether the level is off or on.
    EXPECT_EQ(logging_.closeLogFile(), 0);
}

TEST_F(LoggingTest, ConcurrentLoggingWhileTheFileOpensAndCloses) {
    logging_.setLogLevel(kLogDebug);
    ASSERT_EQ(logging_.setLogDirectory(dir_.string()), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Four threads log and reset their tags while the main thread closes, reopens and changes the
    // level, once from a separate thread; only finishing without a crash or hang is checked.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Logger& l = logging_.getLogger("T" + std::to_string(t));
            while (!stop.load()) {
                l.d("line");
                l.setTag("T" + std::to_string(t));
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        logging_.closeLogFile();
        logging_.setLogLevel(i % 2 == 0 ? kLogInfo : kLogDebug);
        std::thread([&] { logging_.closeLogFile(); }).join();
        logging_.openLogFile();
    }
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    logging_.closeLogFile();
    SUCCEED();
}

}  // namespace
}  // namespace tamor
