/*
 * Implements the CSV row builder and the cached local-time text of the trace reports. Every add
 * method goes through next(), which puts a comma before each cell but the first. text() appends
 * the line end on every call, so it is called once per row and followed by clear() before the next
 * row.
 */
#include "rxlib/trace/trace_report_cells.h"

#include <charconv>

#include "rxlib/formatter/number_formatter.h"
#include "rxlib/logging/local_time.h"

namespace tamor {

namespace {

void appendDecimal(std::string& out, int64_t value) {
    char digits[24];
    // 24 chars hold any int64_t in decimal, sign included.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

void CsvRow::next() {
    // Post-increment: the first cell gets no comma, e.g. three cells give "a,b,c".
    if (cells_++ > 0) {
        text_ += ',';
    }
}

void CsvRow::addEmpty(int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        next();
    }
}

void CsvRow::addInvalid(int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        addText("-");
    }
}

void CsvRow::addLong(int64_t value) {
    // Negative values become "-", the same mark that addInvalid writes.
    if (value < 0) {
        addText("-");
    } else {
        addRaw(value);
    }
}

void CsvRow::addRaw(int64_t value) {
    next();
    appendDecimal(text_, value);
}

void CsvRow::addText(std::string_view text) {
    next();
    text_ += text;
}

const std::string& CsvRow::text() {
    text_ += '\n';
    return text_;
}

void CsvRow::clear() {
    text_.clear();
    cells_ = 0;
}

std::string LocalTimeText::operator()(TraceInstant instant) {
    std::string text;
    appendTo(text, instant);
    return text;
}

void LocalTimeText::appendTo(std::string& out, TraceInstant instant) {
    using namespace std::chrono;
    const auto second = floor<seconds>(instant);
    // second_ starts at INT64_MIN, so the first call always builds the prefix.
    if (second.time_since_epoch().count() != second_) {
        // Zone offsets are whole seconds: every instant of this second has the same prefix.
        const LocalDateTime local =
            LocalDateTime::of(time_point_cast<system_clock::duration>(instant));
        const auto& dd = NumberFormatter::g_dd;
        prefix_.assign("[");
        prefix_.append(dd[local.hour]).append(":").append(dd[local.minute]).append(":");
        prefix_.append(dd[local.second]).append(".");
        second_ = second.time_since_epoch().count();
    }
    out += prefix_;
    // The sub-second count is padded with zeros to nine digits, e.g. 4200 becomes "000004200".
    const int64_t nanos = (instant - second).count();
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, nanos).ptr;
    out.append(static_cast<size_t>(9 - (end - digits)), '0');
    out.append(digits, end);
    out += ']';
}

}  // namespace tamor
