/*
 * Builds each log line on the stack as a prefix followed by the message, then hands it to syslog.
 * MdLogFormatPrefix chooses between the compact trace form and the bannered form with optional
 * epoch, clock and device stamps. It writes through AppendPiece, so no piece runs past the buffer.
 * OutputMdLogFileV reads the mask once, so its enable check and the prefix agree even if another
 * thread changes the mask meanwhile.
 */
#include "adaptor_common/MdLogUtil.h"

#include <syslog.h>

#include <cstdio>
#include <ctime>

namespace qalo_mandek {

namespace {

constexpr char kCoreBanner[] = "[Ovanto SDK -Core]";
constexpr char kAdaptorBanner[] = "[Ovanto SDK -Adaptor]";

// Longest prefix: adaptor banner, "[" + 20 digits + "]", "[hh:mm:ss.mmm]", "[Dev:" + 16 hex
// digits + "]" and the blank, well below this.
constexpr size_t kPrefixCapacity = 128;

// Appends a formatted piece, never past the capacity; the prefix pieces are short and bounded.
size_t AppendPiece(char* out, size_t capacity, size_t used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

size_t AppendPiece(char* out, size_t capacity, size_t used, const char* format, ...) {
    // Stops when only the terminator's byte is left; since earlier calls keep used at most
    // capacity-1, out[used] is already a NUL there.
    if (used + 1 >= capacity) {
        return used;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(out + used, capacity - used, format, args);
    va_end(args);
    if (written < 0) {
        out[used] = '\0';
        return used;
    }
    // vsnprintf returns the length it wanted, not what fit, so the result is clamped to the bytes
    // actually stored: with capacity 128, used 120 and a 20-character piece, room is 7 and 127 is
    // returned.
    const size_t room = capacity - used - 1;
    return used + (static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room);
}

}  // namespace

MdLogTime MdLogTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // Both the epoch milliseconds and the millisecond field are derived from this truncated value,
    // so the two stamps always agree.
    const long micros = now.tv_nsec / 1000;
    return MdLogTime{
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(micros) / 1000u,
        local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(micros / 1000)};
}

size_t MdLogFormatPrefix(char* out, size_t capacity, uint32_t logType, uint32_t mask,
                         uint64_t deviceTag, const MdLogTime& time) {
    if (out == nullptr || capacity == 0) {
        return 0;
    }
    out[0] = '\0';
    if ((logType & MdLog_TraceLine) != 0) {
        // Trace lines carry only minutes, seconds, milliseconds and the tag in signed decimal,
        // with no banner or trailing blank.
        return AppendPiece(out, capacity, 0, "%02d:%02d.%03d,%lld,", time.minute, time.second,
                           time.millisecond, static_cast<long long>(deviceTag));
    }
    size_t used = 0;
    // When a category has bits in both ranges, the core banner wins.
    if ((logType & MdLog_CoreCategories) != 0) {
        used = AppendPiece(out, capacity, used, "%s", kCoreBanner);
    } else if ((logType & MdLog_AdaptorCategories) != 0) {
        used = AppendPiece(out, capacity, used, "%s", kAdaptorBanner);
    }
    if ((mask & MdLog_EpochStampAll) != 0 || (logType & MdLog_EpochStamp) != 0) {
        used = AppendPiece(out, capacity, used, "[%llu]",
                           static_cast<unsigned long long>(time.epochMilliseconds));
    }
    if ((mask & MdLog_ClockTime) != 0 && (logType & MdLog_ClockTime) != 0) {
        used = AppendPiece(out, capacity, used, "[%02d:%02d:%02d.%03d]", time.hour, time.minute,
                           time.second, time.millisecond);
    }
    if (deviceTag != 0) {
        used = AppendPiece(out, capacity, used, "[Dev:%lx]", static_cast<unsigned long>(deviceTag));
    }
    return AppendPiece(out, capacity, used, " ");
}

void MdLogUtil::OutputMdLogFile(uint32_t logType, const char* format, ...) const {
    if (!IsEnabled(logType)) {
        return;
    }
    va_list args;
    va_start(args, format);
    OutputMdLogFileV(logType, format, args);
    va_end(args);
}

void MdLogUtil::OutputMdLogFileV(uint32_t logType, const char* format, va_list args) const {
    const uint32_t mask = LogMask();
    if ((logType & mask) == 0) {
        return;
    }
    // Sized for the largest prefix plus the message limit, so the vsnprintf below cannot run past
    // the array's end.
    char line[kPrefixCapacity + kMdLogMessageLimit];
    const size_t prefixLength =
        MdLogFormatPrefix(line, kPrefixCapacity, logType, mask, DeviceTag(), MdLogTimeNow());
    if (format == nullptr ||
        std::vsnprintf(line + prefixLength, kMdLogMessageLimit, format, args) < 0) {
        line[prefixLength] = '\0';
    }
    syslog(LOG_NOTICE, "%s", line);
}

}  // namespace qalo_mandek
