#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rxlib/report/tamor_output_info.h"

namespace tamor {

class Logger;
class PlatformFile;

// The frame dump "tamorlib_data_<id>_<kind letter>.bin": one record per completed frame,
// appended, little-endian, no file header:
//   0  int32  tag 0x444D5246 ("FRMD" as bytes)
//   4  int32  n, the frame's size
//   8  int32  format
//   12 int64  pts
//   20 int32  tms + lost * 65536
//   24 n      the frame as assembled
class FrameDump {
  public:
    static constexpr int32_t TAG = 0x444D5246;
    static constexpr int32_t RECORD_HEADER_SIZE = 24;

    explicit FrameDump(std::unique_ptr<PlatformFile> file);
    ~FrameDump();
    FrameDump(const FrameDump&) = delete;
    FrameDump& operator=(const FrameDump&) = delete;

    static std::string fileName(int32_t id, char kindLetter);

    // Opens the dump in directory (none: the platform's choice). A failure is logged W with its
    // text and gives none; restoring then goes on without a dump.
    static std::unique_ptr<FrameDump> open(const std::optional<std::string>& directory, int32_t id,
                                           char kindLetter, Logger& logger);

    // Appends one record of info's window. Write results are not looked at: a full disk must
    // not stop the stream.
    void write(const TamorOutputInfo& info, int32_t tms, int32_t lost);

    // Closes the file; a failure is logged W "data file close failed: " + the platform's text.
    void close(Logger& logger);

  private:
    std::unique_ptr<PlatformFile> file_;
};

}  // namespace tamor
