/*
 * Runs under an unknown TZ zone name: local time must fall back to UTC, so stamps and file-name
 * parts show the UTC clock, and logging still prints normally.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "rxlib/logging/local_time.h"
#include "rxlib/logging/logging.h"
#include "tests/utils/capture_printer.h"

namespace tamor {
namespace {

TEST(UtcFallbackTest, UnknownZoneShowsUtcAndLoggingGoesOn) {
    using namespace std::chrono;
    const auto when = system_clock::time_point{sys_days{year{2026} / 12 / 13} + hours{4} +
                                               minutes{47} + seconds{15}};
    // The UTC hour 04:47:15 appears unchanged, with no offset added.
    EXPECT_EQ(LocalDateTime::of(when).timeStamp(), "[04:47:15.000]");
    EXPECT_EQ(LocalDateTime::of(when).fileNameDateTime(), "261213044715");

    auto printer = std::make_shared<test::CapturePrinter>();
    Logging logging(printer);
    Logger& logger = logging.getLogger("VI");
    logging.setLogLevel(kLogInfo);
    // A failed zone lookup must not stop messages from reaching the printer.
    logger.i("still here");
    EXPECT_EQ(printer->lines(), std::vector<std::string>{"[I]:[VI] still here"});
}

}  // namespace
}  // namespace tamor
