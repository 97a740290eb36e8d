/*
 * Breaks a system_clock time point down into local calendar fields using the date library's
 * time-zone database, and formats those fields for log-line stamps and log file names. The zone is
 * looked up once per process and cached. When the lookup fails, the cached zone is null and every
 * time is reported in UTC.
 */
#include "rxlib/logging/local_time.h"

#include <date/tz.h>

#include <cstdlib>
#include <string_view>

#include "rxlib/formatter/number_formatter.h"

namespace tamor {

namespace {

// The zone named by TZ when set, else the system's; null (UTC) when neither can be used.
const date::time_zone* findZone() noexcept {
    try {
        const char* tz = std::getenv("TZ");
        if (tz != nullptr && *tz != '\0') {
            std::string_view name(tz);
            // POSIX allows TZ to start with ':'. It is stripped, so TZ=":Asia/Tokyo" looks up
            // "Asia/Tokyo".
            if (name.front() == ':') {
                name.remove_prefix(1);
            }
            return date::locate_zone(name);
        }
        return date::current_zone();
    } catch (...) {
        return nullptr;
    }
}

const date::time_zone* systemZone() noexcept {
    // The function-local static is initialized once, even under concurrent first calls, so the
    // environment and the zone database are read only on the first call.
    static const date::time_zone* const zone = findZone();
    return zone;
}

}  // namespace

LocalDateTime LocalDateTime::of(std::chrono::system_clock::time_point when) noexcept {
    using namespace std::chrono;
    // floor truncates toward the past, so 12:00:00.9997 becomes .999 and the millisecond field is
    // never rounded up.
    const auto ms = floor<milliseconds>(when);
    date::local_time<milliseconds> local{ms.time_since_epoch()};  // UTC unless a zone converts
    if (const date::time_zone* zone = systemZone()) {
        try {
            // If the conversion throws, local keeps the UTC value set just above.
            local = zone->to_local(ms);
        } catch (...) {
        }
    }
    // Splits the local time into a whole day and the time since midnight. For example, 1.5 days
    // after the epoch gives 1970-01-02 and 12:00:00.000.
    const auto day = floor<date::days>(local);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<milliseconds> tod{local - day};

    LocalDateTime t;
    t.year = static_cast<int32_t>(ymd.year());
    t.month = static_cast<int32_t>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<int32_t>(static_cast<unsigned>(ymd.day()));
    t.hour = static_cast<int32_t>(tod.hours().count());
    t.minute = static_cast<int32_t>(tod.minutes().count());
    t.second = static_cast<int32_t>(tod.seconds().count());
    t.millisecond = static_cast<int32_t>(tod.subseconds().count());
    return t;
}

std::string LocalDateTime::timeStamp() const {
    const auto& dd = NumberFormatter::g_dd;
    std::string s;
    // Holds "[hh:mm:ss.mmm]", which is 1+2+1+2+1+2+1+3+1 = 14 characters.
    s.reserve(14);
    s += '[';
    s += dd[hour];
    s += ':';
    s += dd[minute];
    s += ':';
    s += dd[second];
    s += '.';
    s += NumberFormatter::g_td[millisecond];
    s += ']';
    return s;
}

std::string LocalDateTime::fileNameDateTime() const {
    const auto& dd = NumberFormatter::g_dd;
    // Only the last three year digits are kept, with no padding: 2026 gives "26" and 2000 gives
    // "0".
    std::string s = std::to_string(year % 1000);
    s += dd[month];
    s += dd[day];
    s += dd[hour];
    s += dd[minute];
    s += dd[second];
    return s;
}

}  // namespace tamor
