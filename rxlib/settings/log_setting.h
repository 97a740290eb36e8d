#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamor {

// The log part of a settings document: the global level and the log directory.
class LogSetting {
  public:
    // A log level by number: 0 off, 1 error, 2 warn, 3 info, 4 debug. Levels compare by number.
    class Level {
      public:
        constexpr explicit Level(int32_t number) noexcept : number_(number) {}

        // The level of exactly this name (case matters); "off" for any other text.
        static Level fromName(std::string_view name) noexcept;
        // The level of this number; "off" for a number outside 0..4.
        static Level fromNumber(int32_t number) noexcept;

        constexpr int32_t number() const noexcept { return number_; }
        // Its name; "unknown" for a number outside 0..4.
        std::string_view name() const noexcept;

        constexpr auto operator<=>(const Level&) const noexcept = default;

      private:
        int32_t number_;
    };

    static const Level OFF;
    static const Level ERROR;
    static const Level WARN;
    static const Level INFO;
    static const Level DEBUG;

    LogSetting(Level level, std::optional<std::string> logDir)
        : level(level), logDir(std::move(logDir)) {}

    const Level level;
    // The log directory; none means the default ("log").
    const std::optional<std::string> logDir;
};

inline constexpr LogSetting::Level LogSetting::OFF{0};
inline constexpr LogSetting::Level LogSetting::ERROR{1};
inline constexpr LogSetting::Level LogSetting::WARN{2};
inline constexpr LogSetting::Level LogSetting::INFO{3};
inline constexpr LogSetting::Level LogSetting::DEBUG{4};

}  // namespace tamor
