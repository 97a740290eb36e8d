#include "rxlib/formatter/number_formatter.h"

#include <cmath>
#include <limits>

namespace tamor {

namespace {

constexpr std::string_view zeros = "0.00000000000000000000000000000";  // "0." and 29 zeros
constexpr int32_t maxDecimals = static_cast<int32_t>(zeros.size()) - 1;

// Conversion toward zero, saturating at the 32-bit limits; NaN gives 0.
int32_t toInt(float x) {
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 2147483648.0f) {
        return std::numeric_limits<int32_t>::max();
    }
    if (x <= -2147483648.0f) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(x);
}

// rate is not negative here.
std::string ratioText(float rate) {
    if (rate == 0.0f) {
        return "0.0";
    }
    if (rate >= 1.0f) {
        return "1.0";
    }
    float v = rate * 1000.0f;
    int32_t n = 1;
    while (v < 5.0f) {
        if (n == maxDecimals) {
            return "0.0";  // rounds to nothing at the finest precision we print
        }
        v *= 10.0f;
        ++n;
    }
    int32_t k = toInt(v);
    int32_t q = k / 10 + (k % 10 >= 5 ? 1 : 0);
    if (q == 100) {
        return std::string(zeros.substr(0, 2)).append(NumberFormatter::g_dd[99]);
    }
    return std::string(zeros.substr(0, static_cast<size_t>(n) + 1))
        .append(NumberFormatter::g_dd[q]);
}

// x is not negative here. Past the 32-bit range the whole part is taken as 64-bit: a float that
// large has no fraction, and a saturated whole part would push the fraction out of the table.
std::string scaledText(float x) {
    int64_t w = x < 2147483648.0f ? toInt(x) : static_cast<int64_t>(x);
    if (w == 0) {
        return ratioText(x);
    }
    float f = (x - static_cast<float>(w)) * 1000.0f;
    int32_t k = toInt(f);
    int32_t q = k / 10 + (k % 10 >= 5 ? 1 : 0);
    if (q == 100) {
        return std::to_string(w + 1).append(".").append(NumberFormatter::g_dd[0]);
    }
    return std::to_string(w).append(".").append(NumberFormatter::g_dd[q]);
}

}  // namespace

std::string NumberFormatter::rateToStr(float rate) {
    if (rate < 0.0f) {
        return std::string("-").append(ratioText(-rate));
    }
    return ratioText(rate);
}

std::string NumberFormatter::rateToStr(int64_t count) {
    float x = static_cast<float>(count) * (1.0f / 1048576.0f);
    if (x < 0.0f) {
        return std::string("-").append(scaledText(-x));
    }
    return scaledText(x);
}

}  // namespace tamor
