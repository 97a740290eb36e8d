/*
 * Checks that Utf8Text::decode stops at the first zero byte, keeps valid sequences and turns
 * malformed UTF-8 into U+FFFD. The table shows how much each replacement covers. An invalid lead,
 * overlong form, surrogate or out-of-range sequence costs one replacement per byte. A sequence cut
 * short by ASCII or by the end costs one for the whole fragment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rxlib/settings/utf8_text.h"

namespace tamor {
namespace {

std::string decode(const std::vector<uint8_t>& bytes) {
    return Utf8Text::decode(bytes);
}

TEST(Utf8Text, Table) {
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string expected;
    } cases[] = {
        {"ascii", {'a', 'b'}, "ab"},
        {"two, three and four bytes",
         {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80},
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stops at the first zero byte", {'a', 0, 'b'}, "a"},
        {"stray continuation byte", {'a', 0x80, 'b'}, "a" + R + "b"},
        {"invalid lead bytes", {0xC0, 0xAF, 0xFF}, R + R + R},
        {"overlong three-byte form", {0xE0, 0x80, 0xAF}, R + R + R},
        {"surrogate", {0xED, 0xA0, 0x80}, R + R + R},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, R + R + R + R},
        {"truncated sequence before ascii", {0xE2, 0x82, 'x'}, R + "x"},
        {"truncated at the end", {'x', 0xF0, 0x9F, 0x98}, "x" + R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.bytes), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace tamor
