#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tamor {

// Fixed-width digit texts, built at compile time; entry n is n in Width digits of the table's
// base, most significant first. An index outside the table throws std::out_of_range.
template <int32_t Count, int32_t Width>
class DigitTable {
  public:
    constexpr explicit DigitTable(std::string_view digits) : chars_{} {
        int32_t base = static_cast<int32_t>(digits.size());
        for (int32_t n = 0; n < Count; ++n) {
            int32_t v = n;
            for (int32_t k = Width - 1; k >= 0; --k) {
                chars_[static_cast<size_t>(n * Width + k)] = digits[static_cast<size_t>(v % base)];
                v /= base;
            }
        }
    }

    std::string_view operator[](int32_t n) const {
        if (n < 0 || n >= Count) {
            throw std::out_of_range("digit table index " + std::to_string(n));
        }
        return std::string_view(chars_.data() + static_cast<size_t>(n) * Width, Width);
    }
    static constexpr int32_t size() noexcept { return Count; }

  private:
    std::array<char, static_cast<size_t>(Count) * Width> chars_;
};

// Number-to-text by table lookup for the texts built often: log time stamps, file names, the
// per-second statistics line and hex dumps.
class NumberFormatter {
  public:
    static constexpr std::string_view decimalDigits = "0123456789";
    static constexpr std::string_view hexDigits = "0123456789ABCDEF";

    static constexpr DigitTable<100, 2> g_dd{decimalDigits};   // "00" .. "99"
    static constexpr DigitTable<1000, 3> g_td{decimalDigits};  // "000" .. "999"
    static constexpr DigitTable<16, 1> g_hex{hexDigits};       // "0" .. "F"
    static constexpr DigitTable<256, 2> g_hex2{hexDigits};     // "00" .. "FF"

    // A ratio in [0, 1]: two decimals from 0.005 up, else as many decimals as it takes to show
    // one rounded digit. 0 gives "0.0", 1 or more "1.0". A negative ratio is printed as "-"
    // followed by its magnitude; a ratio too small to show with 30 decimals gives "0.0".
    static std::string rateToStr(float rate);
    // A count scaled by 2^-20 with two decimals ("1.50" for 1.5 * 2^20); below 1 the ratio form.
    // A negative count is printed as "-" followed by its magnitude.
    static std::string rateToStr(int64_t count);
};

}  // namespace tamor
