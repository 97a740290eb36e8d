// Deliberately without <syslog.h>: these definitions replace the C library's for the whole
// executable, including the fortified entry that optimised builds call.
#include "tests/adaptor_common/syslog_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace syslog_capture {
namespace {

std::mutex gMutex;
std::vector<Line> gLines;
int gOpenlogCalls = 0;

// Measures the formatted length first with a vsnprintf on a copy of the list, because using a
// va_list consumes it. It then formats into a string of exactly that length, where the +1 lets
// vsnprintf put its terminator in the string's own trailing slot. A negative length from a format
// error yields an empty line.
void Record(int priority, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    // Only the append is locked, so formatting never holds up other threads' logging.
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.push_back(Line{priority, std::move(text)});
}

}  // namespace

// Also resets the openlog count, so a test starts from zero on both.
void Clear() {
    std::lock_guard<std::mutex> lock(gMutex);
    gLines.clear();
    gOpenlogCalls = 0;
}

// Returns a copy so the caller can inspect the lines without holding the lock.
std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLines;
}

int OpenlogCalls() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gOpenlogCalls;
}

}  // namespace syslog_capture

extern "C" {

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    syslog_capture::Record(priority, format, args);
    va_end(args);
}

void vsyslog(int priority, const char* format, va_list args) {
    syslog_capture::Record(priority, format, args);
}

// The fortification flag is ignored, so fortified and plain calls record identical lines.
void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
    va_list args;
    va_start(args, format);
    syslog_capture::Record(priority, format, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int /*flag*/, const char* format, va_list args) {
    syslog_capture::Record(priority, format, args);
}

// Only counts the call: the identity, options and facility are dropped.
void openlog(const char* /*ident*/, int /*option*/, int /*facility*/) {
    std::lock_guard<std::mutex> lock(syslog_capture::gMutex);
    ++syslog_capture::gOpenlogCalls;
}

}  // extern "C"
