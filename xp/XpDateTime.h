/*
 * Declares two value types that carry a double and a validity flag. XpDateTime holds an automation
 * date as a day count. XpDateTimeSpan holds a signed length of time in days. The two meet in the
 * arithmetic operators: subtracting one date from another yields a span, and adding or subtracting
 * a span moves a date. Both types also convert implicitly to double, which exposes the raw stored
 * value.
 */
#pragma once

#include "xp/XpString.h"

// Forward declaration needed because XpDateTime's arithmetic operators take and return
// XpDateTimeSpan by value, and that class is defined further down this header.
class XpDateTimeSpan;

// A calendar date and time of day as an automation date: days since 1899-12-30 00:00 with the
// time of day as the fraction. Before day 0 the fraction counts away from zero (1899-12-29
// 06:00 is -1.25), so arithmetic and comparison go through a continuous "linear" day count.
class XpDateTime {
  public:
    enum DateFormat { DateFormatDefault = 0, DateFormatShort = 1, DateFormatLong = 2 };
    enum TimeFormat { TimeFormatDefault = 0, TimeFormatShort = 1, TimeFormatLong = 2 };

    static constexpr double kMinDate = -657434.0;          // 0100-01-01 00:00:00
    // The fraction .999988426 is 86399/86400, one second short of a whole day.
    static constexpr double kMaxDate = 2958465.999988426;  // 9999-12-31 23:59:59

    XpDateTime();
    XpDateTime(XpDateTime const& other);
    // Takes a day count in the automation-date form described above, for example -1.25 for
    // 1899-12-29 06:00.
    XpDateTime(double date);
    XpDateTime(int year, int month, int day, int hour, int minute, int second);
    XpDateTime(long const& time);
    virtual ~XpDateTime();

    XpDateTime& operator=(XpDateTime const& other);
    XpDateTime& operator=(double date);
    XpDateTime& operator=(long const& time);

    bool SetDateTime(int year, int month, int day, int hour, int minute, int second);
    static XpDateTime GetNow();
    bool FromString(XpStringT<char> const& text, XpStringT<char> const& format);

    bool IsValid() const { return valid_; }
    // Returns date_ without consulting valid_, so an invalid date still converts to whatever value
    // is stored.
    operator double() const { return date_; }

    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;
    int GetDayOfYear() const;
    // Fills all seven outputs in one call; the bool result reports success.
    bool GetDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                     int& dayOfWeek) const;

    // Local time interpreted by the summer-time rules in force at that date; -1 when not valid.
    operator long() const;
    // Reports its result through the seconds out-parameter and a bool status rather than as a
    // span.
    bool Span(XpDateTime const& other, long long& seconds) const;

    bool operator==(XpDateTime const& other) const;
    bool operator!=(XpDateTime const& other) const;
    bool operator<(XpDateTime const& other) const;
    bool operator>(XpDateTime const& other) const;
    bool operator<=(XpDateTime const& other) const;
    bool operator>=(XpDateTime const& other) const;
    XpDateTimeSpan operator-(XpDateTime const& other) const;
    int GmtToLocalTime();

    XpDateTime operator+(XpDateTimeSpan span) const;
    XpDateTime operator-(XpDateTimeSpan span) const;
    XpDateTime& operator+=(XpDateTimeSpan span);
    XpDateTime& operator-=(XpDateTimeSpan span);
    // The name is spelled as declared, and callers must use that spelling.
    bool ShiftToFoward(int hours, int minutes, int seconds);
    bool ShiftToBackward(int hours, int minutes, int seconds);

    static bool IsLeapYear(int year);
    static int GetMonthDays(int year, int month);
    static int GetTotalDays(int year, int month, int day);

    XpStringT<char> GetDateString(DateFormat format = DateFormatDefault) const;
    XpStringT<char> GetTimeString(TimeFormat format = TimeFormatDefault,
                                  bool withSeconds = true) const;
    XpStringT<char> GetDateTimeString(DateFormat dateFormat = DateFormatDefault,
                                      TimeFormat timeFormat = TimeFormatDefault,
                                      bool withSeconds = true) const;
    XpStringT<char> GetLocalizedDateString(DateFormat format = DateFormatDefault) const;
    XpStringT<char> GetLocalizedTimeString(TimeFormat format = TimeFormatDefault,
                                           bool withSeconds = true) const;
    XpStringT<char> GetLocalizedDateTimeString(DateFormat dateFormat = DateFormatDefault,
                                               TimeFormat timeFormat = TimeFormatDefault,
                                               bool withSeconds = true) const;
    static XpStringT<char> GetLocalizedWeekdayString(int dayOfWeek, bool abbreviated);
    static XpStringT<char> GetLocalizedMonthString(int month, bool abbreviated);

  private:
    bool compose(int year, int month, int day, int hour, int minute, int second);
    void assignTime(long time);
    void setChecked(double date);

    // Days since 1899-12-30 in the non-linear automation form, so adding two raw values directly
    // does not give correct results before day 0.
    double date_;
    // Tracks whether date_ holds a usable date; the public IsValid reads it.
    bool valid_;
};

// A length of time in days; negative lengths are allowed.
class XpDateTimeSpan {
  public:
    // Equals kMaxDate minus kMinDate (2958465.999988426 + 657434), the widest distance between two
    // representable dates.
    static constexpr double kMaxSpan = 3615899.999988426;

    XpDateTimeSpan();
    XpDateTimeSpan(int days, int hours, int minutes, int seconds);
    XpDateTimeSpan(double days);
    virtual ~XpDateTimeSpan();

    void SetDateTimeSpan(int days, int hours, int minutes, int seconds);
    XpDateTimeSpan& operator=(double days);

    bool IsValid() const { return valid_; }
    // Like XpDateTime's conversion, this returns span_ whether or not the span is valid.
    operator double() const { return span_; }

    int GetDays() const;
    int GetTotalDays() const;
    int GetTotalHours() const;
    int GetHours() const;
    long long GetTotalMinutes() const;
    long long GetTotalSeconds() const;
    long long GetMinutes() const;
    long long GetSeconds() const;

    XpDateTimeSpan operator+(XpDateTimeSpan const& other) const;
    XpDateTimeSpan operator-(XpDateTimeSpan const& other) const;
    XpDateTimeSpan& operator+=(XpDateTimeSpan const& other);
    XpDateTimeSpan& operator-=(XpDateTimeSpan const& other);
    // Unary minus gives the same length in the opposite direction; negative spans are permitted.
    XpDateTimeSpan operator-() const;

    bool operator==(XpDateTimeSpan const& other) const;
    bool operator!=(XpDateTimeSpan const& other) const;
    bool operator<(XpDateTimeSpan const& other) const;
    bool operator>(XpDateTimeSpan const& other) const;
    bool operator<=(XpDateTimeSpan const& other) const;
    bool operator>=(XpDateTimeSpan const& other) const;

  private:
    void checkRange();
    double rounded() const;

    bool valid_;
    // Signed length in days, with the time of day as the fraction, for example 1.5 for one day and
    // twelve hours.
    double span_;
};
