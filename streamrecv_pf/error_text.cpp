/*
 * Keeps failure messages per handle under a mutex, or per thread when there is no handle, and
 * hands them out as C strings. Each returned pointer points into the calling thread's buffer. It
 * therefore stays valid after the lock is released, until that thread's next threadText call.
 */
#include "streamrecv_pf/error_text.h"

#include <cstring>

namespace tamor::pf {

namespace {
thread_local std::string tlsBuffer;
thread_local std::string tlsError;
thread_local bool tlsErrorPresent = false;
}  // namespace

void ErrorText::set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    present_ = true;
}

void ErrorText::assign(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_.assign(text);
    present_ = true;
}

const char* ErrorText::get() const {
    std::lock_guard lock(mutex_);
    // The text is copied while the lock is held, so a concurrent set cannot change text_ mid-copy.
    return present_ ? threadText(text_) : nullptr;
}

const char* threadText(const std::string& text) {
    tlsBuffer = text;
    return tlsBuffer.c_str();
}

void setThreadError(std::string text) {
    tlsError = std::move(text);
    tlsErrorPresent = true;
}

const char* threadError() {
    return tlsErrorPresent ? threadText(tlsError) : nullptr;
}

std::string systemErrorText(const char* call, int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(call) + " failed: " + text;
}

}  // namespace tamor::pf
