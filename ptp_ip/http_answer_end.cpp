/*
 * Decides, from the bytes received so far, whether an HTTP answer is whole, using the framing its
 * headers state. framing finds the blank line after the headers, looks up Transfer-Encoding and
 * Content-Length without regard to case, and exposes the body. httpAnswerComplete then walks the
 * chunks or compares the body with the length, while httpAnswerEndsOnlyAtClose flags a body that
 * states neither. Both functions parse again from the start on every call and keep no state.
 */
#include "ptp_ip/http_answer_end.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
// More digits than any answer that fits the exchange's buffer can need; longer values are
// refused rather than risk an overflow.
constexpr size_t kMaxLengthDigits = 15;

// This lowers ASCII letters only; every other byte passes unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// This is a substring search that ignores case, so "gzip, Chunked" contains "chunked".
bool containsLetters(std::string_view text, std::string_view word) {
    for (size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (sameLetters(text.substr(at, word.size()), word))
            return true;
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of the first header called `name` in `head` (the lines after the status line).
std::optional<std::string_view> headerValue(std::string_view head, std::string_view name) {
    // The last line needs no line end: without one it is taken whole and the loop stops. Lines
    // without a colon are skipped, and names are trimmed before they are compared.
    while (!head.empty()) {
        const size_t end = head.find(kLineEnd);
        const std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && sameLetters(trimmed(line.substr(0, colon)), name))
            return trimmed(line.substr(colon + 1));
    }
    return std::nullopt;
}

// Fifteen digits stay below 10^15, so the multiply cannot overflow a uint64. A sign, a space or an
// empty value is refused.
std::optional<uint64_t> decimal(std::string_view digits) {
    if (digits.empty() || digits.size() > kMaxLengthDigits)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

// Fifteen hex digits stay below 2^60, which fits a uint64 with room to spare.
std::optional<uint64_t> hexadecimal(std::string_view digits) {
    if (digits.empty() || digits.size() > kMaxLengthDigits)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        const char l = lower(c);
        if (l >= '0' && l <= '9')
            value = value * 16 + uint64_t(l - '0');
        else if (l >= 'a' && l <= 'f')
            value = value * 16 + uint64_t(l - 'a' + 10);
        else
            return std::nullopt;
    }
    return value;
}

// Walks the chunks of `body`: size line, data, line end, up to the chunk of size 0, its
// trailers and the empty line that closes them.
bool chunkedBodyComplete(std::string_view body) {
    for (;;) {
        const size_t sizeEnd = body.find(kLineEnd);
        if (sizeEnd == std::string_view::npos)
            return false;
        const std::string_view sizeLine = body.substr(0, sizeEnd);
        const std::optional<uint64_t> size =
            hexadecimal(trimmed(sizeLine.substr(0, sizeLine.find(';'))));
        if (!size)
            return false;
        body.remove_prefix(sizeEnd + 2);
        // After the size-0 chunk, a line end straight away means there are no trailers; otherwise
        // a blank line must close the trailers.
        if (*size == 0)
            return body.starts_with(kLineEnd) || body.find(kHeadEnd) != std::string_view::npos;
        // The check needs the data and the two bytes after it; the 2^60 cap keeps size + 2 from
        // wrapping. For example, "5", line end, "hello", line end, "0", two line ends: the walk
        // removes 3 bytes, then 7, then finds the size-0 line followed by a line end, so the
        // result is true.
        if (body.size() < *size + 2)
            return false;
        body.remove_prefix(size_t(*size) + 2);
    }
}

// The framing an answer's headers state; empty until the headers are whole.
struct Framing {
    std::string_view body;
    bool chunked = false;
    std::optional<uint64_t> length;  // a Content-Length that can be read
};

std::optional<Framing> framing(std::string_view received) {
    const size_t headEnd = received.find(kHeadEnd);
    if (headEnd == std::string_view::npos)
        return std::nullopt;
    // statusEnd cannot be npos once headEnd is found. head runs from after the status line through
    // the last header's line end. With no headers, statusEnd equals headEnd and head is empty.
    const size_t statusEnd = received.find(kLineEnd);
    const std::string_view head = received.substr(statusEnd + 2, headEnd + 2 - (statusEnd + 2));
    Framing framing;
    framing.body = received.substr(headEnd + kHeadEnd.size());
    const std::optional<std::string_view> coding = headerValue(head, "Transfer-Encoding");
    framing.chunked = coding && containsLetters(*coding, "chunked");
    if (const std::optional<std::string_view> length = headerValue(head, "Content-Length"))
        framing.length = decimal(*length);
    return framing;
}

}  // namespace

bool httpAnswerComplete(std::string_view received) {
    const std::optional<Framing> answer = framing(received);
    if (!answer)
        return false;
    // A chunked coding wins over any Content-Length.
    if (answer->chunked)
        return chunkedBodyComplete(answer->body);
    // A Content-Length of 0 with an empty body counts as whole. Bytes beyond the length do not
    // prevent completion.
    return answer->length && answer->body.size() >= *answer->length;
}

bool httpAnswerEndsOnlyAtClose(std::string_view received) {
    const std::optional<Framing> answer = framing(received);
    // This stays false until some body bytes have arrived, and it is also true when a
    // Content-Length is present but cannot be read.
    return answer && !answer->chunked && !answer->length && !answer->body.empty();
}
