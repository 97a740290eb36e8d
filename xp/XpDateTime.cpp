/*
 * Keeps a point in time as a double counting days from 1899-12-30: whole days in the integer part
 * and the time of day as a fraction. For days before that epoch, the stored value subtracts the
 * time of day instead of adding it. Every calculation therefore turns the stored value into a
 * continuous count with linearFromDate and turns results back with dateFromLinear. Getters split
 * the value into calendar fields through dayAndSecond and civilFromDayNumber, rounded to the
 * nearest second, and return -1 or an empty string when it is unset or out of range. Conversions
 * to and from time_t use the C library's local time, and the localized strings use strftime.
 */
#include "xp/XpDateTime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

// Both tables are read with month numbers 1..12. kDaysBeforeMonth[m - 1] is the days before month
// m in a common year, and its last entry is 365.
constexpr int kDaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
constexpr int kSecondsPerDay = 86400;
// This is half a second expressed in days. XpDateTimeSpan::rounded adds it so that truncation
// rounds to the nearest second.
constexpr double kHalfSecond = 0.5 / kSecondsPerDay;
// 1899-12-30 counted from 1970-01-01.
constexpr long long kEpochDayOffset = -25569;

// The calendar split of one date. dayOfWeek follows tm_wday, 0..6.
struct Fields {
    int year, month, day, hour, minute, second, dayOfWeek;
};

// Stored date to the continuous day count and back.
double linearFromDate(double date) {
    // Example: the stored value -1.25 (06:00 on day -1) gives 2 * -1 + 1.25 = -0.75, a quarter day
    // after the start of day -1.
    if (date >= 0) {
        return date;
    }
    return 2 * std::trunc(date) - date;
}

// The range is checked on the continuous count: every time of 0100-01-01 is stored below
// -657434.0 (06:00 is -657434.25) and still lies in the range.
bool inDateRange(double date) {
    const double linear = linearFromDate(date);
    return linear >= XpDateTime::kMinDate && linear <= XpDateTime::kMaxDate;
}

double dateFromLinear(double linear) {
    if (linear >= 0) {
        return linear;
    }
    // Example: -0.75 has floor -1 and fraction 0.25, giving -1 - 0.25 = -1.25, the stored form
    // again.
    const double day = std::floor(linear);
    const double date = day - (linear - day);
    // A time of day just short of 1 can vanish in the subtraction, which would name the
    // midnight of the day before instead of the one after.
    return date <= day - 1 ? day + 1 : date;
}

// Conversions that saturate instead of overflowing when a value lies outside the target type.
template <typename Int>
Int saturate(double value) {
    // Without this guard NaN would reach static_cast, where an unrepresentable value is undefined.
    // The limits are compared as doubles, so any value at or past them returns the limit itself.
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<Int>::max())) {
        return std::numeric_limits<Int>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<Int>::min())) {
        return std::numeric_limits<Int>::min();
    }
    return static_cast<Int>(value);
}

// Day number (0 = 1899-12-30) and second of the day of a date, rounded to the nearest second.
bool dayAndSecond(double date, long long& dayNumber, int& secondOfDay) {
    if (!inDateRange(date)) {
        return false;
    }
    // Adding 0.5 before floor rounds half a second up, so 23:59:59.5 becomes midnight of the next
    // day.
    const long long totalSeconds =
        static_cast<long long>(std::floor(linearFromDate(date) * kSecondsPerDay + 0.5));
    long long day = totalSeconds / kSecondsPerDay;
    long long rest = totalSeconds % kSecondsPerDay;
    // Integer division truncates toward zero. Example: -64800 seconds gives day 0 and rest -64800,
    // corrected to day -1 and second 21600, which is 06:00.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --day;
    }
    dayNumber = day;
    secondOfDay = static_cast<int>(rest);
    return true;
}

void civilFromDayNumber(long long dayNumber, int& year, int& month, int& day) {
    // z counts days in a calendar whose years begin in March, so the leap day falls at the end of
    // a year. era splits z into 400-year blocks of 146097 days, and the subtraction of 146096
    // makes the division floor for negative z. Example: day 0 gives z = 693899, era 4, dayOfEra
    // 109511, yearOfEra 299, dayOfYear 304 and shiftedMonth 9. That yields day 30, month 12 and
    // year 1899.
    const long long z = dayNumber + kEpochDayOffset + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

bool split(double date, Fields& f) {
    long long dayNumber = 0;
    int seconds = 0;
    if (!dayAndSecond(date, dayNumber, seconds)) {
        return false;
    }
    f.hour = seconds / 3600;
    f.minute = seconds / 60 % 60;
    f.second = seconds % 60;
    civilFromDayNumber(dayNumber, f.year, f.month, f.day);
    // Day 0 gives 693958 % 7 = 6, the tm_wday of 1899-12-30. For any day from 0100-01-01 (-657434)
    // on the sum stays positive, so % never yields a negative weekday.
    f.dayOfWeek = static_cast<int>((dayNumber + 693958) % 7);
    return true;
}

std::tm brokenDown(Fields const& f) {
    // Only the fields strftime and mktime need are filled; tm_yday and tm_isdst stay zero.
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_wday = f.dayOfWeek;
    return tm;
}

XpStringT<char> formatTime(std::tm const& tm, char const* format, size_t bufferSize) {
    char buffer[256];
    // bufferSize must not exceed the 256-byte local buffer; callers pass 256 or 128. strftime
    // returns 0 when the text does not fit, and that gives an empty string.
    const size_t n = std::strftime(buffer, bufferSize, format, &tm);
    if (n == 0) {
        return XpStringT<char>("");
    }
    return XpStringT<char>(buffer);
}

// sscanf writes each conversion into an int; any other conversion would write past it.
bool isIntegerScanFormat(char const* format) {
    // Only d, i, u, o, x and X conversions are accepted, each optionally suppressed with * and
    // given a width. Length modifiers and every other conversion fail. Example: "%4d%2d%2d" passes
    // with 3 conversions.
    int conversions = 0;
    for (char const* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        ++p;
        if (*p == '%') {
            continue;
        }
        const bool suppressed = (*p == '*');
        if (suppressed) {
            ++p;
        }
        while (*p >= '0' && *p <= '9') {
            ++p;
        }
        if (*p == '\0' || std::strchr("diuoxX", *p) == nullptr) {
            return false;
        }
        if (!suppressed) {
            ++conversions;
        }
    }
    // The limit is six because FromString passes exactly six int pointers.
    return conversions <= 6;
}

}  // namespace

XpDateTime::XpDateTime() : date_(0.0), valid_(false) {}

XpDateTime::XpDateTime(XpDateTime const& other) = default;

XpDateTime::XpDateTime(double date) : date_(0.0), valid_(false) {
    setChecked(date);
}

XpDateTime::XpDateTime(int year, int month, int day, int hour, int minute, int second)
    : date_(0.0), valid_(false) {
    // Out-of-range components leave the object invalid with date_ still 0.
    valid_ = compose(year, month, day, hour, minute, second);
}

XpDateTime::XpDateTime(long const& time) : date_(0.0), valid_(false) {
    assignTime(time);
}

XpDateTime::~XpDateTime() = default;

XpDateTime& XpDateTime::operator=(XpDateTime const& other) = default;

XpDateTime& XpDateTime::operator=(double date) {
    setChecked(date);
    return *this;
}

XpDateTime& XpDateTime::operator=(long const& time) {
    assignTime(time);
    return *this;
}

void XpDateTime::setChecked(double date) {
    // The value is stored even when out of range; only valid_ records whether it may be split.
    date_ = date;
    valid_ = inDateRange(date);
}

// When localtime fails nothing changes.
void XpDateTime::assignTime(long time) {
    std::tm tm{};
    const time_t t = time;
    // The reentrant localtime_r form is used, and compose still rejects years outside 100..9999.
    if (localtime_r(&t, &tm) != nullptr) {
        valid_ =
            compose(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
}

bool XpDateTime::compose(int year, int month, int day, int hour, int minute, int second) {
    // The unsigned casts let a single comparison reject negative hours, minutes and seconds as
    // well as values that are too large.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > GetMonthDays(year, month) || static_cast<unsigned>(hour) > 23 ||
        static_cast<unsigned>(minute) > 59 || static_cast<unsigned>(second) > 59) {
        return false;
    }
    // Example: 1899-12-30 gives 30 + 693135 + 474 - 18 + 4 + 334 - 693959 = 0.
    long long n = day + year * 365LL + year / 4 - year / 100 + year / 400 +
                  kDaysBeforeMonth[month - 1] - 693959;
    // year / 4 already counts this year's leap day, which has not happened yet in January or
    // February.
    if (IsLeapYear(year) && month <= 2) {
        --n;
    }
    const double t = (hour * 3600.0 + minute * 60.0 + second) / kSecondsPerDay;
    // Before the epoch the time is subtracted: 06:00 on day -1 is stored as -1.25.
    date_ = n >= 0 ? static_cast<double>(n) + t : static_cast<double>(n) - t;
    return true;
}

bool XpDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
    // A rejected date leaves date_ at its previous value but marks the object invalid.
    valid_ = compose(year, month, day, hour, minute, second);
    return valid_;
}

XpDateTime XpDateTime::GetNow() {
    const long now = static_cast<long>(std::time(nullptr));
    return XpDateTime(now);
}

bool XpDateTime::FromString(XpStringT<char> const& text, XpStringT<char> const& format) {
    char const* fmt = static_cast<char const*>(format);
    if (!isIntegerScanFormat(fmt)) {
        return false;
    }
    int f[6] = {0, 0, 0, 0, 0, 0};
    const int n =
        std::sscanf(static_cast<char const*>(text), fmt, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    // sscanf returns EOF (-1) when input fails before the first conversion, and that is also below
    // 3.
    if (n < 3) {
        return false;
    }
    // The fields are always read as year, month, day, hour, minute and second in that order,
    // whatever order the format gives them.
    for (int i = n; i < 6; ++i) {
        f[i] = 0;
    }
    return SetDateTime(f[0], f[1], f[2], f[3], f[4], f[5]);
}

int XpDateTime::GetYear() const {
    Fields f{};
    // Each getter splits the date again; GetDateTime returns every field from a single split.
    return valid_ && split(date_, f) ? f.year : -1;
}

int XpDateTime::GetMonth() const {
    Fields f{};
    return valid_ && split(date_, f) ? f.month : -1;
}

int XpDateTime::GetDay() const {
    Fields f{};
    return valid_ && split(date_, f) ? f.day : -1;
}

int XpDateTime::GetHour() const {
    Fields f{};
    return valid_ && split(date_, f) ? f.hour : -1;
}

int XpDateTime::GetMinute() const {
    Fields f{};
    return valid_ && split(date_, f) ? f.minute : -1;
}

int XpDateTime::GetSecond() const {
    Fields f{};
    return valid_ && split(date_, f) ? f.second : -1;
}

int XpDateTime::GetDayOfWeek() const {
    Fields f{};
    return valid_ && split(date_, f) ? f.dayOfWeek : -1;
}

int XpDateTime::GetDayOfYear() const {
    Fields f{};
    // The day of year is 1-based: 1 January gives 1.
    return valid_ && split(date_, f) ? GetTotalDays(f.year, f.month, f.day) : -1;
}

bool XpDateTime::GetDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                             int& dayOfWeek) const {
    Fields f{};
    if (!valid_ || !split(date_, f)) {
        return false;
    }
    year = f.year;
    month = f.month;
    day = f.day;
    hour = f.hour;
    minute = f.minute;
    second = f.second;
    dayOfWeek = f.dayOfWeek;
    return true;
}

XpDateTime::operator long() const {
    Fields f{};
    if (!valid_ || !split(date_, f)) {
        return -1;
    }
    std::tm tm = brokenDown(f);
    // Let the zone rules decide whether summer time applies at this local time, so that a
    // time_t taken in summer comes back unchanged.
    tm.tm_isdst = -1;
    // mktime also returns -1 for a time it cannot represent, the same value an invalid object
    // gives.
    return static_cast<long>(std::mktime(&tm));
}

bool XpDateTime::Span(XpDateTime const& other, long long& seconds) const {
    long long dayA = 0, dayB = 0;
    int secA = 0, secB = 0;
    if (!valid_ || !other.valid_ || !dayAndSecond(date_, dayA, secA) ||
        !dayAndSecond(other.date_, dayB, secB)) {
        seconds = 0;
        return false;
    }
    // Both dates are first rounded to whole seconds. The result is this date minus other, negative
    // when this one is earlier.
    seconds = (dayA - dayB) * kSecondsPerDay + (secA - secB);
    return true;
}

bool XpDateTime::operator==(XpDateTime const& other) const {
    // The comparisons ignore valid_ and compare continuous counts. Stored values alone would
    // misorder days before the epoch: -1.75 (18:00) sorts below -1.25 (06:00), but as counts -0.25
    // is above -0.75.
    return linearFromDate(date_) == linearFromDate(other.date_);
}
bool XpDateTime::operator!=(XpDateTime const& other) const {
    return !(*this == other);
}
bool XpDateTime::operator<(XpDateTime const& other) const {
    return linearFromDate(date_) < linearFromDate(other.date_);
}
bool XpDateTime::operator>(XpDateTime const& other) const {
    return linearFromDate(date_) > linearFromDate(other.date_);
}
bool XpDateTime::operator<=(XpDateTime const& other) const {
    return linearFromDate(date_) <= linearFromDate(other.date_);
}
bool XpDateTime::operator>=(XpDateTime const& other) const {
    return linearFromDate(date_) >= linearFromDate(other.date_);
}

XpDateTimeSpan XpDateTime::operator-(XpDateTime const& other) const {
    // The span constructor marks the result invalid when the difference exceeds kMaxSpan.
    return XpDateTimeSpan(linearFromDate(date_) - linearFromDate(other.date_));
}

int XpDateTime::GmtToLocalTime() {
    return 0;
}

XpDateTime XpDateTime::operator+(XpDateTimeSpan span) const {
    // The result goes through the double constructor, so a sum outside the date range comes back
    // invalid.
    return XpDateTime(dateFromLinear(linearFromDate(date_) + static_cast<double>(span)));
}

XpDateTime XpDateTime::operator-(XpDateTimeSpan span) const {
    return XpDateTime(dateFromLinear(linearFromDate(date_) - static_cast<double>(span)));
}

XpDateTime& XpDateTime::operator+=(XpDateTimeSpan span) {
    setChecked(dateFromLinear(linearFromDate(date_) + static_cast<double>(span)));
    return *this;
}

XpDateTime& XpDateTime::operator-=(XpDateTimeSpan span) {
    setChecked(dateFromLinear(linearFromDate(date_) - static_cast<double>(span)));
    return *this;
}

bool XpDateTime::ShiftToFoward(int hours, int minutes, int seconds) {
    // In floating point: hours * 3600 overflows an int for large arguments.
    const double shift = (hours * 3600.0 + minutes * 60.0 + seconds) / kSecondsPerDay;
    setChecked(dateFromLinear(linearFromDate(date_) + shift));
    return valid_;
}

bool XpDateTime::ShiftToBackward(int hours, int minutes, int seconds) {
    const double shift = (hours * 3600.0 + minutes * 60.0 + seconds) / kSecondsPerDay;
    // This is the same computation as ShiftToFoward with the shift subtracted. Passing negative
    // arguments moves the date forward.
    setChecked(dateFromLinear(linearFromDate(date_) - shift));
    return valid_;
}

bool XpDateTime::IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int XpDateTime::GetMonthDays(int year, int month) {
    if (month < 1 || month > 12) {
        // Returning 0 for a bad month makes compose reject every day of it.
        return 0;
    }
    if (month == 2 && IsLeapYear(year)) {
        return 29;
    }
    return kDaysInMonth[month];
}

int XpDateTime::GetTotalDays(int year, int month, int day) {
    if (month < 1 || month > 12) {
        // For a bad month the day is returned as is. Example: 1 March of a leap year gives 59 + 1
        // + 1 = 61.
        return day;
    }
    int total = kDaysBeforeMonth[month - 1] + day;
    if (month > 2 && IsLeapYear(year)) {
        ++total;
    }
    return total;
}

XpStringT<char> XpDateTime::GetDateString(DateFormat) const {
    XpStringT<char> text("");
    Fields f{};
    if (valid_ && split(date_, f)) {
        // The trailing space separates the date from the time that GetDateTimeString appends. The
        // DateFormat argument is ignored.
        text.Format("%04d:%02d:%02d ", f.year, f.month, f.day);
    }
    return text;
}

XpStringT<char> XpDateTime::GetTimeString(TimeFormat, bool) const {
    XpStringT<char> text("");
    Fields f{};
    if (valid_ && split(date_, f)) {
        text.Format("%02d:%02d:%02d", f.hour, f.minute, f.second);
    }
    return text;
}

XpStringT<char> XpDateTime::GetDateTimeString(DateFormat dateFormat, TimeFormat timeFormat,
                                              bool withSeconds) const {
    XpStringT<char> text = GetDateString(dateFormat);
    // An invalid date yields an empty string with no time appended.
    if (text.IsEmpty()) {
        return text;
    }
    text.Append(static_cast<char const*>(GetTimeString(timeFormat, withSeconds)));
    return text;
}

XpStringT<char> XpDateTime::GetLocalizedDateString(DateFormat) const {
    Fields f{};
    if (!valid_ || !split(date_, f)) {
        return XpStringT<char>("");
    }
    return formatTime(brokenDown(f), "%x", 256);
}

XpStringT<char> XpDateTime::GetLocalizedTimeString(TimeFormat, bool) const {
    Fields f{};
    if (!valid_ || !split(date_, f)) {
        return XpStringT<char>("");
    }
    // %T is hour, minute and second joined by colons in every locale. The TimeFormat and
    // withSeconds arguments are ignored.
    return formatTime(brokenDown(f), "%T", 256);
}

XpStringT<char> XpDateTime::GetLocalizedDateTimeString(DateFormat dateFormat, TimeFormat timeFormat,
                                                       bool withSeconds) const {
    XpStringT<char> date = GetLocalizedDateString(dateFormat);
    if (date.IsEmpty()) {
        return date;
    }
    date.Append(" ");
    date.Append(static_cast<char const*>(GetLocalizedTimeString(timeFormat, withSeconds)));
    return date;
}

XpStringT<char> XpDateTime::GetLocalizedWeekdayString(int dayOfWeek, bool abbreviated) {
    if (dayOfWeek < 0 || dayOfWeek > 6) {
        return XpStringT<char>("");
    }
    std::tm tm{};
    // %a and %A read only tm_wday, so the other fields can stay zero.
    tm.tm_wday = dayOfWeek;
    return formatTime(tm, abbreviated ? "%a" : "%A", 128);
}

XpStringT<char> XpDateTime::GetLocalizedMonthString(int month, bool abbreviated) {
    if (month < 1 || month > 12) {
        return XpStringT<char>("");
    }
    std::tm tm{};
    tm.tm_mon = month - 1;
    return formatTime(tm, abbreviated ? "%b" : "%B", 128);
}

// ---- XpDateTimeSpan ----

XpDateTimeSpan::XpDateTimeSpan() : valid_(true), span_(0.0) {}

XpDateTimeSpan::XpDateTimeSpan(int days, int hours, int minutes, int seconds)
    : valid_(true), span_(0.0) {
    SetDateTimeSpan(days, hours, minutes, seconds);
}

XpDateTimeSpan::XpDateTimeSpan(double days) : valid_(true), span_(days) {
    checkRange();
}

XpDateTimeSpan::~XpDateTimeSpan() = default;

void XpDateTimeSpan::SetDateTimeSpan(int days, int hours, int minutes, int seconds) {
    // Example: (1, 6, 0, 0) gives 1 + 0.25 = 1.25 days. Hours, minutes and seconds may exceed
    // their usual ranges or be negative.
    span_ = days + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
    valid_ = true;
    checkRange();
}

XpDateTimeSpan& XpDateTimeSpan::operator=(double days) {
    span_ = days;
    valid_ = true;
    checkRange();
    return *this;
}

void XpDateTimeSpan::checkRange() {
    // The negated form also marks NaN invalid, since every comparison with NaN is false.
    if (!(span_ >= -kMaxSpan && span_ <= kMaxSpan)) {
        valid_ = false;
    }
}

double XpDateTimeSpan::rounded() const {
    // Adding half a second away from zero makes the truncating conversion round to the nearest
    // second. Example: 86399.6 seconds becomes 86400.1, so GetTotalDays gives 1.
    return span_ < 0 ? span_ - kHalfSecond : span_ + kHalfSecond;
}

int XpDateTimeSpan::GetDays() const {
    // GetDays truncates without rounding, so a span half a second short of one day gives 0 here
    // and 1 from GetTotalDays.
    return saturate<int32_t>(span_);
}
int XpDateTimeSpan::GetTotalDays() const {
    return saturate<int32_t>(rounded());
}
int XpDateTimeSpan::GetTotalHours() const {
    return saturate<int32_t>(rounded() * 24);
}
int XpDateTimeSpan::GetHours() const {
    // % keeps the sign: -1.25 days is -30 hours, giving -6.
    return GetTotalHours() % 24;
}
long long XpDateTimeSpan::GetTotalMinutes() const {
    return saturate<int64_t>(rounded() * 1440);
}
long long XpDateTimeSpan::GetTotalSeconds() const {
    return saturate<int64_t>(rounded() * kSecondsPerDay);
}
long long XpDateTimeSpan::GetMinutes() const {
    return GetTotalMinutes() % 60;
}
long long XpDateTimeSpan::GetSeconds() const {
    return GetTotalSeconds() % 60;
}

XpDateTimeSpan XpDateTimeSpan::operator+(XpDateTimeSpan const& other) const {
    if (!valid_ || !other.valid_) {
        // The invalid result also carries span 0.
        XpDateTimeSpan invalid;
        invalid.valid_ = false;
        return invalid;
    }
    return XpDateTimeSpan(span_ + other.span_);
}

XpDateTimeSpan XpDateTimeSpan::operator-(XpDateTimeSpan const& other) const {
    if (!valid_ || !other.valid_) {
        XpDateTimeSpan invalid;
        invalid.valid_ = false;
        return invalid;
    }
    return XpDateTimeSpan(span_ - other.span_);
}

XpDateTimeSpan& XpDateTimeSpan::operator+=(XpDateTimeSpan const& other) {
    *this = *this + other;
    checkRange();
    return *this;
}

XpDateTimeSpan& XpDateTimeSpan::operator-=(XpDateTimeSpan const& other) {
    *this = *this - other;
    checkRange();
    return *this;
}

XpDateTimeSpan XpDateTimeSpan::operator-() const {
    return XpDateTimeSpan(-span_);
}

bool XpDateTimeSpan::operator==(XpDateTimeSpan const& other) const {
    // Equality compares validity too, so two invalid spans with the same value are equal. Ordering
    // is always false when either side is invalid, so <= and >= on such spans rest on ==.
    return valid_ == other.valid_ && span_ == other.span_;
}
bool XpDateTimeSpan::operator!=(XpDateTimeSpan const& other) const {
    return !(*this == other);
}
bool XpDateTimeSpan::operator<(XpDateTimeSpan const& other) const {
    return valid_ && other.valid_ && span_ < other.span_;
}
bool XpDateTimeSpan::operator>(XpDateTimeSpan const& other) const {
    return valid_ && other.valid_ && span_ > other.span_;
}
bool XpDateTimeSpan::operator<=(XpDateTimeSpan const& other) const {
    return *this < other || *this == other;
}
bool XpDateTimeSpan::operator>=(XpDateTimeSpan const& other) const {
    return *this > other || *this == other;
}
