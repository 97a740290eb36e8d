// Dates, spans and text forms against the date library as an independent calendar.

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <clocale>
#include <cmath>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "xp/XpDateTime.h"

namespace {

using namespace std::chrono;
using date::sys_days;
using date::year;
using date::year_month_day;

// Day 0 of the automation-date encoding; dayNumberOf counts from it, negative before it, so
// 1900-01-01 is day 2.
const sys_days kDayZero = sys_days{year{1899} / 12 / 30};

// The date library supplies an independent proleptic Gregorian calendar, so leap-year rules are
// not taken from XpDateTime.
long long dayNumberOf(int y, int m, int d) {
    return (sys_days{year{y} / m / d} - kDayZero).count();
}

// An automation date: whole days from 1899-12-30, the time of day added away from zero.
double encode(int y, int mo, int d, int h, int mi, int s) {
    const long long n = dayNumberOf(y, mo, d);
    const double t = (h * 3600 + mi * 60 + s) / 86400.0;
    // Before day 0 the fraction is subtracted: 1899-12-29 06:00 gives n = −1, t = 0.25 and so
    // −1.25, not −0.75.
    return n >= 0 ? static_cast<double>(n) + t : static_cast<double>(n) - t;
}

struct Broken {
    int year, month, day, hour, minute, second, weekday;
};

// Splits an automation date the way its definition reads: the day is the whole part toward
// zero, the time the distance from it, rounded to the nearest second.
Broken oracleSplit(double value) {
    // Truncation toward zero picks the day: −1.25 gives whole −1 and a distance of 0.25 day, 21600
    // s, so 06:00 on 1899-12-29.
    const double whole = std::trunc(value);
    long long day = static_cast<long long>(whole);
    // Adding 0.5 before floor rounds to the nearest second, halves upward.
    long long secs = static_cast<long long>(std::floor(std::fabs(value - whole) * 86400 + 0.5));
    // A time that rounds to 86400 s is the next midnight: −1.999999 gives whole −1 and 86399.91 s,
    // rounded to 86400, so day 0 at 00:00:00.
    if (secs >= 86400) {
        secs -= 86400;
        day += 1;
    }
    const sys_days sd = kDayZero + date::days{day};
    const year_month_day ymd{sd};
    // c_encoding numbers weekdays from Sunday 0 to Saturday 6.
    return Broken{int(ymd.year()),
                  int(unsigned(ymd.month())),
                  int(unsigned(ymd.day())),
                  int(secs / 3600),
                  int(secs / 60 % 60),
                  int(secs % 60),
                  int(date::weekday{sd}.c_encoding())};
}

Broken splitOf(XpDateTime const& dt) {
    // Zero-initialised, so if GetDateTime fails the parts compare as zeros after the failed
    // expectation.
    Broken b{};
    EXPECT_TRUE(dt.GetDateTime(b.year, b.month, b.day, b.hour, b.minute, b.second, b.weekday));
    return b;
}

void expectSame(Broken const& got, Broken const& want, double value) {
    // Seventeen significant digits print the exact double, so a failure identifies its input.
    SCOPED_TRACE(testing::Message() << "value " << std::setprecision(17) << value);
    EXPECT_EQ(got.year, want.year);
    EXPECT_EQ(got.month, want.month);
    EXPECT_EQ(got.day, want.day);
    EXPECT_EQ(got.hour, want.hour);
    EXPECT_EQ(got.minute, want.minute);
    EXPECT_EQ(got.second, want.second);
    EXPECT_EQ(got.weekday, want.weekday);
}

std::string str(XpStringT<char> const& s) {
    // Goes through the string's char const* conversion, so EXPECT_EQ compares text rather than
    // pointers.
    return static_cast<char const*>(s);
}

TEST(XpDateTimeCompose, EveryMonthEndAndLeapYearAgreesWithTheCalendar) {
    // Includes the range ends 100 and 9999, century years that are leap (400, 1600, 2000, 2400)
    // and not leap (100, 200, 1700, 1800, 1900, 2100), and ordinary leap years such as 104, 1904
    // and 2024.
    const int years[] = {100,  101,  104,  200,  400,  1582, 1600, 1700, 1800, 1899,
                         1900, 1901, 1904, 1970, 2000, 2001, 2024, 2100, 2400, 9999};
    const int times[][3] = {{0, 0, 0}, {6, 0, 0}, {12, 34, 56}, {23, 59, 59}};
    int checked = 0;
    for (int y : years) {
        for (int m = 1; m <= 12; ++m) {
            // The library's last day of the month, e.g. 28 for 1900-02 and 29 for 2000-02.
            const int last = int(unsigned((year{y} / m / date::last).day()));
            EXPECT_EQ(XpDateTime::GetMonthDays(y, m), last) << y << "-" << m;
            for (int d : {1, 15, last}) {
                for (auto const& t : times) {
                    XpDateTime dt(y, m, d, t[0], t[1], t[2]);
                    ASSERT_TRUE(dt.IsValid()) << y << "-" << m << "-" << d;
                    const double want = encode(y, m, d, t[0], t[1], t[2]);
                    EXPECT_DOUBLE_EQ(double(dt), want) << y << "-" << m << "-" << d;
                    expectSame(splitOf(dt), oracleSplit(want), want);
                    const int dayOfYear =
                        int((sys_days{year{y} / m / d} - sys_days{year{y} / 1 / 1}).count()) + 1;
                    EXPECT_EQ(dt.GetDayOfYear(), dayOfYear);
                    EXPECT_EQ(XpDateTime::IsLeapYear(y), year{y}.is_leap());
                    ++checked;
                }
            }
        }
    }
    // 20 years × 12 months × 3 days × 4 times = 2880, so no part of the loop can be skipped
    // silently.
    EXPECT_EQ(checked, 20 * 12 * 3 * 4);
}

TEST(XpDateTimeCompose, KnownValuesAndRefusals) {
    struct Case {
        int y, mo, d, h, mi, s;
        bool valid;
        double value;
    };
    // Worked values: 1900-01-01 12:00 is day 2 plus 0.5, giving 2.5; 1899-12-28 18:00 is day −2
    // minus 0.75, giving −2.75; 100-01-01 is −657434, the kMinDate value used below.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, true, 0.0},    {1900, 1, 1, 12, 0, 0, true, 2.5},
        {1899, 12, 29, 6, 0, 0, true, -1.25},  {1899, 12, 28, 18, 0, 0, true, -2.75},
        {100, 1, 1, 0, 0, 0, true, -657434.0}, {2000, 2, 29, 0, 0, 0, true, 36585.0},
        {1900, 2, 29, 0, 0, 0, false, 0},      {2001, 2, 29, 0, 0, 0, false, 0},
        {2000, 4, 31, 0, 0, 0, false, 0},      {99, 12, 31, 0, 0, 0, false, 0},
        {10000, 1, 1, 0, 0, 0, false, 0},      {2000, 1, 1, 0, 0, 60, false, 0},
        {2000, 1, 1, 24, 0, 0, false, 0},      {2000, 1, 1, -1, 0, 0, false, 0},
        {2000, 1, 1, 0, -1, 0, false, 0},      {2000, 0, 1, 0, 0, 0, false, 0},
        {2000, 13, 1, 0, 0, 0, false, 0},      {2000, 1, 0, 0, 0, 0, false, 0},
        {INT_MIN, 1, 1, 0, 0, 0, false, 0},    {INT_MAX, 12, 31, 0, 0, 0, false, 0},
    };
    for (Case const& c : cases) {
        XpDateTime dt(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(dt.IsValid(), c.valid) << c.y << "-" << c.mo << "-" << c.d << " " << c.h;
        if (c.valid) {
            EXPECT_DOUBLE_EQ(double(dt), c.value);
        }
        // A refused SetDateTime keeps the previous value.
        XpDateTime kept(2.5);
        EXPECT_EQ(kept.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.valid);
        if (!c.valid) {
            // A refused SetDateTime keeps the stored number 2.5 but marks the date not valid.
            EXPECT_DOUBLE_EQ(double(kept), 2.5);
            EXPECT_FALSE(kept.IsValid());
        }
    }
}

// Deterministic values spread over the whole range, negative dates and fractions included.
std::vector<double> sampleDates() {
    // Hand-picked values cover the first day, fractions between −2 and 0 where the sign rule
    // matters, a value 0.2 s before midnight that rounds up, and the top of the range.
    std::vector<double> values = {-657434.0,    -657433.5,
                                  -1.25,        -2.75,
                                  -1.0,         -0.25,
                                  -0.5,         -1.999999,
                                  0.0,          1.0 - 0.2 / 86400,
                                  2.5,          36585.75,
                                  45000.123456, -100000.987654,
                                  2958465.0,    XpDateTime::kMaxDate};
    // A fixed seed makes every run draw the same 4000 values, so failures can be reproduced.
    unsigned long long state = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 4000; ++i) {
        // One step of a 64-bit linear congruential generator; unsigned arithmetic wraps modulo
        // 2^64.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits divided by 2^53 give a double in [0, 1) with every value exactly
        // representable.
        const double unit = double(state >> 11) / double(1ULL << 53);
        values.push_back(XpDateTime::kMinDate +
                         unit * (XpDateTime::kMaxDate - XpDateTime::kMinDate));
    }
    return values;
}

TEST(XpDateTimeSplit, SampledValuesAgreeWithTheCalendar) {
    for (double v : sampleDates()) {
        XpDateTime dt(v);
        // Every sample lies inside [kMinDate, kMaxDate], so each must be valid.
        ASSERT_TRUE(dt.IsValid()) << v;
        const Broken want = oracleSplit(v);
        expectSame(splitOf(dt), want, v);
        EXPECT_EQ(dt.GetYear(), want.year);
        EXPECT_EQ(dt.GetDayOfWeek(), want.weekday);
    }
}

TEST(XpDateTimeSplit, EdgesOfTheEncoding) {
    // −1.25 is 06:00 on 1899-12-29, a Friday (5).
    expectSame(splitOf(XpDateTime(-1.25)), Broken{1899, 12, 29, 6, 0, 0, 5}, -1.25);
    // 0.2 s before midnight rounds into the next day.
    expectSame(splitOf(XpDateTime(2.0 - 0.2 / 86400)), Broken{1900, 1, 1, 0, 0, 0, 1}, 2.0);
    // Between -1 and 0 the value names a time of 1899-12-30, like its positive counterpart.
    expectSame(splitOf(XpDateTime(-0.25)), Broken{1899, 12, 30, 6, 0, 0, 6}, -0.25);
    EXPECT_TRUE(XpDateTime(XpDateTime::kMinDate).IsValid());
    EXPECT_TRUE(XpDateTime(XpDateTime::kMaxDate).IsValid());
    // One second past kMaxDate is out of range.
    EXPECT_FALSE(XpDateTime(XpDateTime::kMaxDate + 1.0 / 86400).IsValid());
    // Every time of the first day is in range although stored below the first midnight.
    EXPECT_TRUE(XpDateTime(XpDateTime::kMinDate - 1.0 / 86400).IsValid());
    // The fraction 0.999988426 day is about 86399.0 s, so 23:59:59 on 100-01-01, still the first
    // day.
    EXPECT_TRUE(XpDateTime(-657434.999988426).IsValid());
    EXPECT_EQ(XpDateTime(-657434.999988426).GetSecond(), 59);
    // A whole −657435 is the day before 100-01-01 and is refused.
    EXPECT_FALSE(XpDateTime(-657435.0).IsValid());
    // Arithmetic works on real time, so one second before 100-01-01 00:00 lands in year 99, unlike
    // kMinDate − 1/86400 constructed directly, which names 00:00:01 of the first day.
    EXPECT_FALSE((XpDateTime(XpDateTime::kMinDate) - XpDateTimeSpan(0, 0, 0, 1)).IsValid());
    EXPECT_FALSE(XpDateTime(std::nan("")).IsValid());
    EXPECT_FALSE(XpDateTime(std::numeric_limits<double>::infinity()).IsValid());

    XpDateTime invalid;
    // Seven 7s sum to 49, so a failed GetDateTime must leave every output untouched.
    int y = 7, mo = 7, d = 7, h = 7, mi = 7, s = 7, w = 7;
    EXPECT_FALSE(invalid.GetDateTime(y, mo, d, h, mi, s, w));
    EXPECT_EQ(y + mo + d + h + mi + s + w, 49);
    // A not-valid date gives −1 for its parts and empty text for its string forms.
    EXPECT_EQ(invalid.GetYear(), -1);
    EXPECT_EQ(invalid.GetDayOfYear(), -1);
    EXPECT_EQ(str(invalid.GetDateTimeString()), "");
    EXPECT_EQ(str(invalid.GetLocalizedDateString()), "");
}

TEST(XpDateTimeText, FormsAgreeWithTheCalendarFormatter) {
    for (double v : sampleDates()) {
        XpDateTime dt(v);
        const Broken b = oracleSplit(v);
        // Built from the oracle's parts, so the expected text uses the same rounding to the
        // second.
        const auto tp = sys_days{year{b.year} / b.month / b.day} + hours{b.hour} +
                        minutes{b.minute} + seconds{b.second};
        // The date form uses ':' between fields and ends with a space, as in "1900:01:01 ".
        EXPECT_EQ(str(dt.GetDateString()), date::format("%Y:%m:%d ", tp)) << v;
        EXPECT_EQ(str(dt.GetTimeString()), date::format("%H:%M:%S", tp)) << v;
        EXPECT_EQ(str(dt.GetDateTimeString()), date::format("%Y:%m:%d %H:%M:%S", tp)) << v;
    }
    XpDateTime noon(2.5);
    EXPECT_EQ(str(noon.GetDateString()), "1900:01:01 ");
    EXPECT_EQ(str(noon.GetTimeString()), "12:00:00");
    EXPECT_EQ(str(noon.GetDateTimeString()), "1900:01:01 12:00:00");
}

TEST(XpDateTimeText, LocalizedFormsInTheCLocale) {
    std::setlocale(LC_ALL, "C");
    XpDateTime dt(2021, 7, 4, 13, 5, 9);
    // In the C locale the expected date form is mm/dd/yy and the time form is 24-hour HH:MM:SS.
    EXPECT_EQ(str(dt.GetLocalizedDateString()), "07/04/21");
    EXPECT_EQ(str(dt.GetLocalizedTimeString()), "13:05:09");
    EXPECT_EQ(str(dt.GetLocalizedDateTimeString()), "07/04/21 13:05:09");
    const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                          "Thursday", "Friday", "Saturday"};
    for (int i = 0; i < 7; ++i) {
        // Index 0 is Sunday; in the C locale the abbreviated name is the first three letters.
        EXPECT_EQ(str(XpDateTime::GetLocalizedWeekdayString(i, false)), days[i]);
        EXPECT_EQ(str(XpDateTime::GetLocalizedWeekdayString(i, true)), std::string(days[i], 3));
    }
    // Weekday indexes outside 0–6 and month numbers outside 1–12 give empty text.
    EXPECT_EQ(str(XpDateTime::GetLocalizedWeekdayString(7, true)), "");
    EXPECT_EQ(str(XpDateTime::GetLocalizedWeekdayString(-1, true)), "");
    EXPECT_EQ(str(XpDateTime::GetLocalizedMonthString(1, false)), "January");
    EXPECT_EQ(str(XpDateTime::GetLocalizedMonthString(12, true)), "Dec");
    EXPECT_EQ(str(XpDateTime::GetLocalizedMonthString(0, true)), "");
    EXPECT_EQ(str(XpDateTime::GetLocalizedMonthString(13, true)), "");
}

TEST(XpDateTimeText, FromString) {
    struct Case {
        const char* text;
        const char* format;
        bool result;
        double value;  // the date afterwards
    };
    // Fields missing from the format stay 0, so "2021-07-04 13" gives 13:00:00; widths such as %4d
    // are accepted.
    const Case cases[] = {
        {"2021-07-04", "%d-%d-%d", true, encode(2021, 7, 4, 0, 0, 0)},
        {"2021-07-04 13", "%d-%d-%d %d", true, encode(2021, 7, 4, 13, 0, 0)},
        {"2021-07-04 13:05", "%d-%d-%d %d:%d", true, encode(2021, 7, 4, 13, 5, 0)},
        {"2021-07-04 13:05:09", "%d-%d-%d %d:%d:%d", true, encode(2021, 7, 4, 13, 5, 9)},
        {"2021:07:04 13:05:09", "%4d:%2d:%2d %2d:%2d:%2d", true, encode(2021, 7, 4, 13, 5, 9)},
        {"2021-07", "%d-%d-%d", false, 2.5},
        {"garbage", "%d-%d-%d", false, 2.5},
        // Refused by the calendar: the date is left not valid.
        {"2021-02-30", "%d-%d-%d", false, 2.5},
        // Conversions that would not write an int are refused before scanning.
        {"2021-07-04 x", "%d-%d-%d %s", false, 2.5},
        {"2021-07-04 1", "%d-%d-%d %lld", false, 2.5},
        {"1 2 3 4 5 6 7", "%d %d %d %d %d %d %d", false, 2.5},
    };
    // Each case starts from 2.5, so a refused parse can be seen to leave the number unchanged.
    for (Case const& c : cases) {
        XpDateTime dt(2.5);
        EXPECT_EQ(dt.FromString(XpStringT<char>(c.text), XpStringT<char>(c.format)), c.result)
            << c.text << " / " << c.format;
        EXPECT_DOUBLE_EQ(double(dt), c.value) << c.text;
    }
    XpDateTime unchanged(2.5);
    EXPECT_FALSE(unchanged.FromString(XpStringT<char>("2021-07"), XpStringT<char>("%d-%d-%d")));
    // A short scan leaves the date valid, unlike a calendar refusal such as 2021-02-30, which
    // keeps 2.5 but marks it not valid.
    EXPECT_TRUE(unchanged.IsValid());
}

TEST(XpDateTimeSpan, PartsAgreeWithChrono) {
    struct Case {
        int d, h, m, s;
    };
    const Case cases[] = {{1, 12, 0, 0},         {-1, -12, 0, 0},
                          {0, 0, 0, 59},         {0, 0, 0, -59},
                          {0, 25, 61, 61},       {10, 0, 0, 1},
                          {-3, 2, -5, 7},        {0, 0, 0, 0},
                          {2500000, 23, 59, 59}, {-2500000, -23, -59, -59}};
    for (Case const& c : cases) {
        XpDateTimeSpan span(c.d, c.h, c.m, c.s);
        // The total through chrono, e.g. {−3, 2, −5, 7}: −259200 + 7200 − 300 + 7 = −252293 s.
        const seconds total = date::days{c.d} + hours{c.h} + minutes{c.m} + seconds{c.s};
        SCOPED_TRACE(testing::Message() << c.d << " " << c.h << " " << c.m << " " << c.s);
        EXPECT_TRUE(span.IsValid());
        EXPECT_EQ(span.GetTotalSeconds(), total.count());
        // duration_cast truncates toward zero, so −252293 s gives −4204 min, −70 h and −2 days;
        // the parts −22 h, −4 min and −53 s carry the sign of the total.
        EXPECT_EQ(span.GetTotalMinutes(), duration_cast<minutes>(total).count());
        EXPECT_EQ(span.GetTotalHours(), duration_cast<hours>(total).count());
        EXPECT_EQ(span.GetTotalDays(), duration_cast<date::days>(total).count());
        EXPECT_EQ(span.GetHours(), duration_cast<hours>(total).count() % 24);
        EXPECT_EQ(span.GetMinutes(), duration_cast<minutes>(total).count() % 60);
        EXPECT_EQ(span.GetSeconds(), total.count() % 60);
    }
    // −1.5 days is −1 day and −36 h in total, with −12 h left over as the hours part.
    XpDateTimeSpan minus(-1.5);
    EXPECT_EQ(minus.GetDays(), -1);
    EXPECT_EQ(minus.GetTotalHours(), -36);
    EXPECT_EQ(minus.GetHours(), -12);
}

TEST(XpDateTimeSpan, RangeValidityAndComparison) {
    // kMaxSpan and its negative are in range; one second more is not.
    EXPECT_TRUE(XpDateTimeSpan(XpDateTimeSpan::kMaxSpan).IsValid());
    EXPECT_TRUE(XpDateTimeSpan(-XpDateTimeSpan::kMaxSpan).IsValid());
    EXPECT_FALSE(XpDateTimeSpan(XpDateTimeSpan::kMaxSpan + 1.0 / 86400).IsValid());
    EXPECT_FALSE(XpDateTimeSpan(std::nan("")).IsValid());
    // The distance between the two ends of the date range is the largest span.
    XpDateTime lowest(XpDateTime::kMinDate), highest(XpDateTime::kMaxDate);
    EXPECT_TRUE((highest - lowest).IsValid());
    // kMaxSpan is exactly the width of the date range.
    EXPECT_DOUBLE_EQ(double(highest - lowest), XpDateTimeSpan::kMaxSpan);

    XpDateTimeSpan big(XpDateTimeSpan::kMaxSpan);
    // Doubling the largest span leaves the range, whether by + or +=, while negation stays inside.
    EXPECT_FALSE((big + big).IsValid());
    XpDateTimeSpan sum = big;
    sum += big;
    EXPECT_FALSE(sum.IsValid());
    EXPECT_TRUE((-big).IsValid());

    // Parts of a span outside every range saturate instead of overflowing.
    XpDateTimeSpan huge(1e300);
    EXPECT_FALSE(huge.IsValid());
    // Saturation goes to the type limits: LLONG_MAX seconds and INT_MAX days for +1e300, INT_MIN
    // hours for −1e300, and 0 for NaN.
    EXPECT_EQ(huge.GetTotalSeconds(), std::numeric_limits<long long>::max());
    EXPECT_EQ(huge.GetDays(), std::numeric_limits<int>::max());
    EXPECT_EQ(XpDateTimeSpan(-1e300).GetTotalHours(), std::numeric_limits<int>::min());
    EXPECT_EQ(XpDateTimeSpan(std::nan("")).GetTotalMinutes(), 0);

    XpDateTimeSpan invalidA(1e10), invalidB(1e10), valid(1.0);
    // Two not-valid spans compare equal, but neither order holds between a valid and a not-valid
    // span, and a sum with a not-valid operand is not valid and holds 0.
    EXPECT_TRUE(invalidA == invalidB);
    EXPECT_FALSE(valid < invalidA);
    EXPECT_FALSE(invalidA < valid);
    EXPECT_FALSE((valid + invalidA).IsValid());
    EXPECT_DOUBLE_EQ(double(valid + invalidA), 0.0);
    EXPECT_TRUE(XpDateTimeSpan(1.0) <= XpDateTimeSpan(1.0));
    EXPECT_TRUE(XpDateTimeSpan(2.0) > XpDateTimeSpan(1.0));
    EXPECT_TRUE(XpDateTimeSpan(1.0) != XpDateTimeSpan(2.0));
}

TEST(XpDateTimeArithmetic, AddingSpansAgreesWithTheCalendar) {
    // Starts include negative values with fractions, where the sign rule changes which day and
    // time they name.
    const double starts[] = {-1.25, -1.0, 0.0, 0.5, 2.5, -657000.5, 36585.75, 2950000.25};
    const long long spans[] = {3600,
                               -3600,
                               64800,
                               -64800,
                               86400,
                               -86400 * 3 - 1,
                               86400LL * 365 * 10 + 17,
                               -86400LL * 400 - 59};
    for (double start : starts) {
        const Broken b = oracleSplit(start);
        const auto base = sys_days{year{b.year} / b.month / b.day} + hours{b.hour} +
                          minutes{b.minute} + seconds{b.second};
        for (long long secs : spans) {
            XpDateTime dt(start);
            // Adding a zero span first checks that it leaves the date unchanged; the second span
            // is secs as a fraction of a day.
            XpDateTime moved = dt + XpDateTimeSpan(0, 0, 0, 0) + XpDateTimeSpan(secs / 86400.0);
            ASSERT_TRUE(moved.IsValid()) << start << " + " << secs;
            const auto tp = base + seconds{secs};
            // floor, not truncation, because the expected side is a plain time line that the
            // calendar then splits into date and time of day.
            const auto day = date::floor<date::days>(tp);
            const year_month_day ymd{day};
            const date::hh_mm_ss<seconds> hms{tp - day};
            const Broken want{int(ymd.year()),
                              int(unsigned(ymd.month())),
                              int(unsigned(ymd.day())),
                              int(hms.hours().count()),
                              int(hms.minutes().count()),
                              int(hms.seconds().count()),
                              int(date::weekday{day}.c_encoding())};
            expectSame(splitOf(moved), want, start);
            // Subtracting goes back; the difference is the span.
            long long diff = 0;
            // Span gives moved − dt in whole seconds and must recover secs exactly despite the
            // fractional day.
            EXPECT_TRUE(moved.Span(dt, diff));
            EXPECT_EQ(diff, secs);
            expectSame(splitOf(moved - XpDateTimeSpan(secs / 86400.0)), b, start);
            XpDateTime shifted(start);
            // The third argument takes the seconds here; the largest |secs|, 315360017, fits in an
            // int.
            EXPECT_TRUE(shifted.ShiftToFoward(0, 0, int(secs)));
            expectSame(splitOf(shifted), want, start);
            EXPECT_TRUE(shifted.ShiftToBackward(0, 0, int(secs)));
            expectSame(splitOf(shifted), b, start);
        }
    }
    // 06:00 on 1899-12-29 plus one hour is 07:00, encoded as −1 − 7/24; adding 1/24 to −1.25 as a
    // plain number would give −1.2083 instead.
    EXPECT_NEAR(double(XpDateTime(-1.25) + XpDateTimeSpan(0, 1, 0, 0)), -1.2916666666666667, 1e-12);
    // −1.0 is midnight and −1.25 is 06:00 of the same day, so the order follows time, not the raw
    // numbers.
    EXPECT_TRUE(XpDateTime(-1.0) < XpDateTime(-1.25));
    long long secs = 0;
    EXPECT_TRUE(XpDateTime(2.5).Span(XpDateTime(0.0), secs));
    // 2.5 days after day 0 is 2.5 × 86400 = 216000 s.
    EXPECT_EQ(secs, 216000);
    EXPECT_TRUE(XpDateTime(0.0).Span(XpDateTime(-1.25), secs));
    // From 1899-12-29 06:00 to 1899-12-30 00:00 is 18 h, 64800 s.
    EXPECT_EQ(secs, 64800);
    EXPECT_FALSE(XpDateTime().Span(XpDateTime(0.0), secs));
    // A failed Span resets the output to 0, overwriting the earlier 64800.
    EXPECT_EQ(secs, 0);
}

TEST(XpDateTimeArithmetic, OverflowAtTheEndsOfTheRangeLeavesTheDateNotValid) {
    XpDateTime last(9999, 12, 31, 23, 59, 59);
    EXPECT_FALSE((last + XpDateTimeSpan(0, 0, 0, 1)).IsValid());
    XpDateTime first(100, 1, 1, 0, 0, 0);
    EXPECT_FALSE((first - XpDateTimeSpan(0, 0, 0, 1)).IsValid());
    XpDateTime inPlace = last;
    inPlace += XpDateTimeSpan(0, 0, 0, 1);
    EXPECT_FALSE(inPlace.IsValid());
    inPlace = first;
    inPlace -= XpDateTimeSpan(XpDateTimeSpan::kMaxSpan);
    EXPECT_FALSE(inPlace.IsValid());
    EXPECT_FALSE((last + XpDateTimeSpan(1e300)).IsValid());
    EXPECT_FALSE((last + XpDateTimeSpan(std::nan(""))).IsValid());
    EXPECT_FALSE((first - XpDateTimeSpan(-std::numeric_limits<double>::infinity())).IsValid());
    // Shifts by the largest arguments are computed without integer overflow.
    XpDateTime shifted(2.5);
    // Shifting by INT_MAX in every argument is far out of range and is refused without integer
    // overflow.
    EXPECT_FALSE(shifted.ShiftToFoward(INT_MAX, INT_MAX, INT_MAX));
    shifted = 2.5;
    EXPECT_FALSE(shifted.ShiftToBackward(INT_MAX, INT_MAX, INT_MAX));
    shifted = 2.5;
    // INT_MIN / 3600 / 24 / 4 truncates to −6213, small enough that this shift stays in range.
    EXPECT_TRUE(shifted.ShiftToFoward(INT_MIN / 3600 / 24 / 4, 0, 0));
    // The whole range is reachable with exact ends.
    EXPECT_TRUE((first + XpDateTimeSpan(XpDateTimeSpan::kMaxSpan)).IsValid());
    // 100-01-01 00:00 plus kMaxSpan reaches the last second of 9999-12-31, a Friday (5).
    expectSame(splitOf(first + XpDateTimeSpan(XpDateTimeSpan::kMaxSpan)),
               Broken{9999, 12, 31, 23, 59, 59, 5}, 0);
}

}  // namespace
