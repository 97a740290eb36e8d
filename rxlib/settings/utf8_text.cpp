/*
 * Turns raw settings bytes into valid UTF-8 for the readers. leadOf classifies the first byte of a
 * sequence. decode checks each continuation byte, copies complete sequences and writes one
 * replacement character for each malformed one.
 */
#include "rxlib/settings/utf8_text.h"

namespace tamor {

namespace {

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

// Length of the sequence led by b and the allowed range of its second byte; 0 for a byte that
// cannot lead one.
struct Lead {
    size_t length;
    uint8_t low;
    uint8_t high;
};

Lead leadOf(uint8_t b) {
    if (b < 0x80)
        return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};  // no surrogates
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

}  // namespace

std::string Utf8Text::decode(std::span<const uint8_t> bytes) {
    size_t end = 0;
    // The text ends at the first zero byte, and any bytes after it are dropped.
    while (end < bytes.size() && bytes[end] != 0) {
        ++end;
    }
    std::string text;
    text.reserve(end);
    size_t i = 0;
    while (i < end) {
        const Lead lead = leadOf(bytes[i]);
        // A byte that cannot start a sequence is replaced on its own and skipped.
        if (lead.length == 0) {
            text += REPLACEMENT;
            ++i;
            continue;
        }
        size_t n = 1;
        // Stops at the first byte that does not fit, or at the end, leaving n as the length of the
        // valid prefix.
        while (n < lead.length && i + n < end) {
            const uint8_t b = bytes[i + n];
            const bool ok = n == 1 ? (b >= lead.low && b <= lead.high) : (b >= 0x80 && b <= 0xBF);
            if (!ok) {
                break;
            }
            ++n;
        }
        if (n == lead.length) {
            text.append(reinterpret_cast<const char*>(bytes.data() + i), n);
        } else {
            text += REPLACEMENT;
        }
        // Advancing by n skips only the valid prefix, so the offending byte starts the next
        // sequence. For E2 82 41, E2 82 becomes one replacement and 41 is copied as it is.
        i += n;
    }
    return text;
}

}  // namespace tamor
