/*
 * Checks NumberFormatter's fixed-width digit tables and the exact text of its two rateToStr
 * overloads, one for float ratios and one for int64 counts. Each case table pairs an input with
 * its expected string, covering ordinary values, rounding boundaries and inputs outside the normal
 * range. Indexing a table past either end is expected to throw std::out_of_range.
 */
#include "rxlib/formatter/number_formatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace tamor {
namespace {

using NF = NumberFormatter;

TEST(NumberFormatterTest, TablesHoldFixedWidthDigits) {
    EXPECT_EQ(NF::g_dd[0], "00");
    EXPECT_EQ(NF::g_dd[7], "07");
    EXPECT_EQ(NF::g_dd[99], "99");
    EXPECT_EQ(NF::g_td[0], "000");
    EXPECT_EQ(NF::g_td[42], "042");
    EXPECT_EQ(NF::g_td[999], "999");
    EXPECT_EQ(NF::g_hex[10], "A");
    EXPECT_EQ(NF::g_hex2[10], "0A");
    EXPECT_EQ(NF::g_hex2[171], "AB");
    EXPECT_EQ(NF::g_hex2[255], "FF");
    // Every g_td entry must parse back to its own index; stoi ignores the leading zeros, so "042"
    // gives 42.
    for (int32_t n = 0; n < NF::g_td.size(); ++n) {
        ASSERT_EQ(std::stoi(std::string(NF::g_td[n])), n);
    }
}

TEST(NumberFormatterTest, IndexOutsideATableFails) {
    EXPECT_THROW(NF::g_dd[100], std::out_of_range);
    // A negative index must throw as well, so the bounds are checked at both ends.
    EXPECT_THROW(NF::g_dd[-1], std::out_of_range);
    EXPECT_THROW(NF::g_td[1000], std::out_of_range);
    EXPECT_THROW(NF::g_hex[16], std::out_of_range);
    EXPECT_THROW(NF::g_hex2[256], std::out_of_range);
}

struct RatioCase {
    float rate;
    const char* text;
};

TEST(NumberFormatterTest, RatioText) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Expected pattern: 1 and above clamp to "1.0"; from 0.005 up two decimals, capped at 0.99;
    // below that one significant digit, so 0.0049 gives "0.005".
    const RatioCase cases[] = {
        {0.0f, "0.0"},
        {-0.0f, "0.0"},
        {1.0f, "1.0"},
        {1.2f, "1.0"},
        {inf, "1.0"},
        {0.5f, "0.50"},
        {0.0456f, "0.05"},
        {0.005f, "0.01"},  // from 0.005 up two decimals, rounded half up
        {0.003f, "0.003"},
        {0.0049f, "0.005"},
        {0.00051f, "0.001"},
        {0.0004f, "0.0004"},
        {0.995f, "0.99"},  // never 1.00
        {0.999f, "0.99"},
        {0.9999999f, "0.99"},
        // Below what the callers pass: no endless loop, no read outside the tables.
        {-0.5f, "-0.50"},
        {-2.0f, "-1.0"},
        {-inf, "-1.0"},
        {nan, "0.00"},
        {1e-30f, "0.000000000000000000000000000001"},
        {1e-31f, "0.0000000000000000000000000000001"},  // finest that can be shown
        {1e-32f, "0.0"},
        {std::numeric_limits<float>::denorm_min(), "0.0"},
    };
    for (const RatioCase& c : cases) {
        // Puts the failing input into the failure message, since all cases share one loop.
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(NF::rateToStr(c.rate), c.text);
    }
}

struct CountCase {
    int64_t count;
    const char* text;
};

TEST(NumberFormatterTest, CountTextInUnitsOfTwoToTheTwenty) {
    // Counts are divided by 1048576 and shown with two decimals: 1572864 is 1.5, giving "1.50".
    // Very small results follow the ratio rule, so 1049 gives "0.001". The int64 extremes become
    // plus and minus 8796093022208.
    const CountCase cases[] = {
        {0, "0.0"},
        {1048576, "1.00"},
        {1572864, "1.50"},
        {3144679, "3.00"},  // about 2.999: rounds up into the next whole number
        {524288, "0.50"},
        {1049, "0.001"},
        {10485760, "10.00"},
        {-1572864, "-1.50"},
        {-524288, "-0.50"},
        {int64_t{1} << 40, "1048576.00"},
        {std::numeric_limits<int64_t>::max(), "8796093022208.00"},
        {std::numeric_limits<int64_t>::min(), "-8796093022208.00"},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.count);
        // The int64 argument selects the count overload rather than the float one.
        EXPECT_EQ(NF::rateToStr(c.count), c.text);
    }
}

}  // namespace
}  // namespace tamor
