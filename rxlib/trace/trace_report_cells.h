#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rxlib/trace/trace_file_info.h"

namespace tamor {

// One CSV row of the trace reports, built cell by cell: cells joined with ",", no quoting, the
// row ended with "\n" by text().
class CsvRow {
  public:
    void addEmpty(int32_t n);
    void addInvalid(int32_t n);
    // "-" for a negative value, else the value in decimal.
    void addInt(int32_t value) { addLong(value); }
    void addLong(int64_t value);
    // The value in decimal, a minus sign when negative.
    void addRaw(int64_t value);
    void addBool(bool value) { addText(value ? "true" : "false"); }
    void addText(std::string_view text);
    // Starts a cell and returns the row text, for a caller that appends the cell's text itself.
    std::string& openCell() {
        next();
        return text_;
    }

    // The row with its line end.
    const std::string& text();
    void clear();

  private:
    void next();

    std::string text_;
    int32_t cells_ = 0;
};

// The time text of an instant, "[hh:mm:ss.nnnnnnnnn]" in local time. Keeps the last second's
// text, since a report asks for the same second many times in a row.
class LocalTimeText {
  public:
    std::string operator()(TraceInstant instant);
    void appendTo(std::string& out, TraceInstant instant);

  private:
    int64_t second_ = INT64_MIN;
    std::string prefix_;  // "[hh:mm:ss."
};

}  // namespace tamor
