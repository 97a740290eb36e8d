#pragma once

// Lines the code under test hands to the system log, captured by interposing the C library's
// syslog entries in the test executable (there is no log daemon here).

#include <string>
#include <vector>

namespace syslog_capture {

struct Line {
    int priority;
    std::string text;
};

void Clear();
std::vector<Line> Lines();
int OpenlogCalls();

}  // namespace syslog_capture
