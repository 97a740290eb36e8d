/*
 * Checks that LocalDateTime turns a UTC time point into local time under the process-wide TZ fixed
 * before main, and formats it both as a log stamp and as a file-name part. The file-name part is
 * the year minus 2000 without padding, then month, day, hour, minute and second in two digits
 * each, so crossing into the next century gives a three-digit year part.
 */
#include "rxlib/logging/local_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tamor {
namespace {

using namespace std::chrono;

// Tokyo is UTC+9 all year.
system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
    // Built from sys_days and durations, so the instant is pure UTC and no zone setting enters
    // until LocalDateTime::of.
    const sys_days date{year{y} / month{mo} / day{d}};
    return system_clock::time_point{date + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms}};
}

TEST(LocalTimeTest, ConvertsToTheZoneAndFormatsStampAndFileName) {
    struct Case {
        system_clock::time_point when;
        const char* stamp;
        const char* fileDateTime;
    };
    // In the last case 15:00 UTC plus nine hours crosses midnight into the next year, giving year
    // part "100".
    const Case cases[] = {
        // 13 Dec 2026 04:47:15 in Tokyo is 12 Dec 19:47:15 UTC.
        {utc(2026, 12, 12, 19, 47, 15, 42), "[04:47:15.042]", "261213044715"},
        {utc(2026, 12, 13, 0, 5, 3, 999), "[09:05:03.999]", "261213090503"},
        // The year part drops leading zeros: 2005 gives "5".
        {utc(2005, 1, 1, 0, 0, 0, 0), "[09:00:00.000]",
         "5010109"
         "0000"},
        {utc(2099, 12, 31, 15, 0, 0, 7), "[00:00:00.007]", "1000101000000"},
    };
    for (const Case& c : cases) {
        const LocalDateTime t = LocalDateTime::of(c.when);
        EXPECT_EQ(t.timeStamp(), c.stamp);
        EXPECT_EQ(t.fileNameDateTime(), c.fileDateTime);
    }
}

TEST(LocalTimeTest, MillisecondsAreTruncated) {
    // 1999 microseconds is 1.999 ms; expecting 1 rather than 2 shows truncation, not rounding.
    const auto when = utc(2026, 6, 1, 0, 0, 0, 0) + microseconds{1999};
    EXPECT_EQ(LocalDateTime::of(when).millisecond, 1);
}

}  // namespace
}  // namespace tamor
