/*
 * Maps level names and numbers to LogSetting::Level through one table whose index is the level
 * number.
 */
#include "rxlib/settings/log_setting.h"

#include <array>

namespace tamor {

namespace {

constexpr std::array<std::string_view, 5> LEVEL_NAMES = {"off", "error", "warn", "info", "debug"};

}  // namespace

// Linear scan in which the matching index becomes the level, so the table's order fixes each
// name's number.
LogSetting::Level LogSetting::Level::fromName(std::string_view name) noexcept {
    for (size_t n = 0; n < LEVEL_NAMES.size(); ++n) {
        if (LEVEL_NAMES[n] == name) {
            return Level(static_cast<int32_t>(n));
        }
    }
    return OFF;
}

LogSetting::Level LogSetting::Level::fromNumber(int32_t number) noexcept {
    // A number outside the table falls back to off, so a level built here always has a name.
    return number >= 0 && number < static_cast<int32_t>(LEVEL_NAMES.size()) ? Level(number) : OFF;
}

std::string_view LogSetting::Level::name() const noexcept {
    return number_ >= 0 && number_ < static_cast<int32_t>(LEVEL_NAMES.size())
               ? LEVEL_NAMES[static_cast<size_t>(number_)]
               : "unknown";
}

}  // namespace tamor
