/*
 * Writes a formatted message to syslog at notice level under a fixed prefix, but only when the log
 * type shares a bit with the mask.
 */
#include "ptp_ip/SshLogSeam.h"

#include <syslog.h>
#include <cstdarg>
#include <cstdio>

namespace ssh_log_seam {

void MdLogUtil::OutputMdLogFile(uint32_t logType, const char* format, ...) const {
    // A zero mask, the default, drops every message.
    if ((logType & mask_) == 0) {
        return;
    }
    char message[16384];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message) - 1, format, args);
    va_end(args);
    syslog(LOG_NOTICE, "[Ovanto SDK -Adaptor] %s", message);
}

}  // namespace ssh_log_seam
