#pragma once

#include <sys/stat.h>

#include "xp/XpDateTime.h"
#include "xp/XpError.h"
#include "xp/XpString.h"

// The status-change, modification and access times of a path as local date-times, in whole
// seconds, into the outputs that are not null.
inline xperr xpStatDateTimes(XpStringT<char> const& path, XpDateTime* statusChange,
                             XpDateTime* modification, XpDateTime* access) {
    struct stat st {};
    if (::stat(static_cast<char const*>(path), &st) != 0) {
        return XPERR_FS_NOT_FOUND;
    }
    if (statusChange != nullptr) {
        *statusChange = static_cast<long>(st.st_ctime);
    }
    if (modification != nullptr) {
        *modification = static_cast<long>(st.st_mtime);
    }
    if (access != nullptr) {
        *access = static_cast<long>(st.st_atime);
    }
    return XPERR_OK;
}
