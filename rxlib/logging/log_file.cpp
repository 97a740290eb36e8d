/*
 * Writes to and closes the log file behind a null check, so both become no-ops once the file has
 * been released, and exceptions turn into silence or kInternal.
 */
#include "rxlib/logging/log_file.h"

#include "rxlib/data/result_code.h"

namespace tamor {

void LogFile::write(std::string_view text) noexcept {
    if (file_ == nullptr) {
        return;
    }
    try {
        file_->write(text);
    } catch (...) {  // write failures are not reported
    }
}

int32_t LogFile::close() noexcept {
    if (file_ == nullptr) {
        return 0;
    }
    // file_ is moved out before closing, so it is null even if close throws, and a second close
    // returns 0.
    std::unique_ptr<PlatformFile> file = std::move(file_);
    try {
        return file->close(nullptr);
    } catch (...) {
        return ResultCode::kInternal;
    }
}

}  // namespace tamor
