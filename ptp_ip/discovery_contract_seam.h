// Stand-in for the shared logger and result codes until the host contract lands.
#pragma once
#include <syslog.h>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

// Writes formatted lines to syslog at notice level, only for log types whose bits overlap the
// mask; the device tag is accepted but not kept.
class MdLogUtilSeam {
  public:
    MdLogUtilSeam(uint64_t deviceTag, uint32_t mask) : mask_(mask) {}
    void OutputMdLogFile(uint32_t logType, const char* format, ...) {
        if ((logType & mask_) == 0)
            return;
        char line[1024];
        va_list args;
        va_start(args, format);
        // Lines longer than 1023 characters are cut off by vsnprintf.
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        syslog(LOG_NOTICE, "%s", line);
    }

  private:
    uint32_t mask_;
};

inline constexpr uint32_t kSeamDescriptionUnreachable = 0x8208;
inline constexpr uint32_t kSeamMacAddressUnreadable = 0x820F;
