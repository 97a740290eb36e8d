#pragma once

// The adaptors' logger: one line per call to the system log at notice priority, written only
// when the call's category shares a bit with the mask. It keeps no state between calls and takes
// no lock; the line is built on the caller's stack and handed to syslog whole, as text, never as
// a format. The process's own syslog identity and facility are used; nothing here opens the log.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace qalo_mandek {

// Bits of a call's category (logType) and of the mask.
inline constexpr uint32_t MdLog_CoreCategories = 0x00000FFF;     // banner "[Ovanto SDK -Core]"
inline constexpr uint32_t MdLog_AdaptorCategories = 0x00FFF000;  // banner "[Ovanto SDK -Adaptor]"
inline constexpr uint32_t MdLog_EpochStamp = 0x00000040;         // this line gets the epoch time
inline constexpr uint32_t MdLog_EpochStampAll = 0x01000000;      // mask only: every line does
inline constexpr uint32_t MdLog_ClockTime = 0x02000000;          // local clock time, when in both
inline constexpr uint32_t MdLog_TraceLine = 0x04000000;  // "mm:ss.mmm,tag," instead of banners

// Categories used at the call sites.
inline constexpr uint32_t MdLog_Info = 0x1000;
inline constexpr uint32_t MdLog_Error = 0x2000;
inline constexpr uint32_t MdLog_ListError = 0x3000;
inline constexpr uint32_t MdLog_Request = 0x4000;
inline constexpr uint32_t MdLog_RequestFailed = 0xC000;
inline constexpr uint32_t MdLog_PtpIpReceive = 0x8000;
inline constexpr uint32_t MdLog_Packet = 0x10000;
inline constexpr uint32_t MdLog_Usb = 0x20000;
inline constexpr uint32_t MdLog_SshDetail = 0x100000;
inline constexpr uint32_t MdLog_SshTrace = 0x200000;
inline constexpr uint32_t MdLog_SshFailure = 0x400000;

// The message part is printed with this limit, NUL included, so a longer one keeps 16,382
// characters.
inline constexpr size_t kMdLogMessageLimit = 16383;

// One reading of the clock, taken once per written line.
struct MdLogTime {
    uint64_t epochMilliseconds;  // wall clock since 1970-01-01 UTC
    int hour;                    // local time from here on
    int minute;
    int second;
    int millisecond;
};

MdLogTime MdLogTimeNow();

// Writes the line's prefix (banner, stamps, device tag and the separating blank, or the
// trace-line prefix) into out, always NUL-terminated, and returns its length.
size_t MdLogFormatPrefix(char* out, size_t capacity, uint32_t logType, uint32_t mask,
                         uint64_t deviceTag, const MdLogTime& time);

// A text argument that may be null, for a "%s": "(null)" instead of a dereference.
inline const char* MdLogText(const char* text) {
    return text != nullptr ? text : "(null)";
}

class MdLogUtil {
  public:
    MdLogUtil() = default;
    MdLogUtil(uint64_t deviceTag, uint32_t mask) : deviceTag_(deviceTag), mask_(mask) {}
    MdLogUtil(const MdLogUtil& other) : deviceTag_(other.DeviceTag()), mask_(other.LogMask()) {}
    MdLogUtil& operator=(const MdLogUtil& other) {
        SetDeviceTag(other.DeviceTag());
        SetLogMask(other.LogMask());
        return *this;
    }

    // Tag and mask may be changed while other threads log; a line uses whichever it reads.
    void SetDeviceTag(uint64_t deviceTag) {
        deviceTag_.store(deviceTag, std::memory_order_relaxed);
    }
    void SetLogMask(uint32_t mask) { mask_.store(mask, std::memory_order_relaxed); }
    uint64_t DeviceTag() const { return deviceTag_.load(std::memory_order_relaxed); }
    uint32_t LogMask() const { return mask_.load(std::memory_order_relaxed); }

    bool IsEnabled(uint32_t logType) const { return (logType & LogMask()) != 0; }

    // The format must be a literal of the adaptor's; outside text (names, serial numbers, paths)
    // goes in as an argument. Never fails towards the caller.
    void OutputMdLogFile(uint32_t logType, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    void OutputMdLogFileV(uint32_t logType, const char* format, va_list args) const
        __attribute__((format(printf, 3, 0)));

  private:
    std::atomic<uint64_t> deviceTag_{0};
    std::atomic<uint32_t> mask_{0};
};

}  // namespace qalo_mandek
