#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tamor {

// Wall-clock time broken down in the system's time zone (TZ or /etc/localtime); UTC when no
// usable zone is found.
struct LocalDateTime {
    int32_t year = 1970;
    int32_t month = 1;  // 1..12
    int32_t day = 1;    // 1..31
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;  // truncated

    static LocalDateTime of(std::chrono::system_clock::time_point when) noexcept;
    static LocalDateTime now() noexcept { return of(std::chrono::system_clock::now()); }

    // "[hh:mm:ss.mmm]", the prefix of every log-file line.
    std::string timeStamp() const;
    // Year modulo 1000 without leading zeros, then MMDDhhmmss: "261213044715" on
    // 13 December 2026 at 04:47:15. Used in log, trace and dump file names.
    std::string fileNameDateTime() const;
};

}  // namespace tamor
