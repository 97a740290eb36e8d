#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "rxlib/pf/platform_file.h"

namespace tamor {

// The open log file as shared by log calls and the logging worker. Lines hold a share of it, so
// a line captured before the close and run after it finds the file closed and is dropped instead
// of touching a closed handle. Used only on the logging worker.
class LogFile {
  public:
    explicit LogFile(std::unique_ptr<PlatformFile> file) noexcept : file_(std::move(file)) {}

    // Appends text; nothing once closed. Write failures are not reported.
    void write(std::string_view text) noexcept;
    // Closes once; later calls return 0 and do nothing.
    int32_t close() noexcept;
    bool isClosed() const noexcept { return file_ == nullptr; }

  private:
    std::unique_ptr<PlatformFile> file_;
};

}  // namespace tamor
