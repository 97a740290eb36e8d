#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tamor::pf {

// The last failure message of one handle. A socket's receive may fail on one thread while another
// registers a source, so the text is guarded.
class ErrorText {
  public:
    void set(std::string text);
    // Same, copied into the text's existing room: allocates only when the text outgrows it.
    void assign(std::string_view text);
    // The message copied into the calling thread's text buffer, or nullptr when there is none.
    const char* get() const;

  private:
    mutable std::mutex mutex_;
    std::string text_;      // guarded by mutex_
    bool present_ = false;  // guarded by mutex_
};

// Copies text into the calling thread's buffer, which lives until the thread's next copy.
const char* threadText(const std::string& text);

// The calling thread's last failure that had no handle to carry it.
void setThreadError(std::string text);
const char* threadError();

// "<call> failed: <errno text>".
std::string systemErrorText(const char* call, int err);

// Sets the message on the handle when there is one, else on the calling thread; returns code.
template <typename Handle>
int32_t fail(Handle* handle, int32_t code, std::string text) {
    if (handle != nullptr) {
        handle->error.set(std::move(text));
    } else {
        setThreadError(std::move(text));
    }
    return code;
}

}  // namespace tamor::pf
