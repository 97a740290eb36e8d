#pragma once

#include <string_view>

namespace tamor {

// Outputs one finished log line.
class LogPrinter {
  public:
    virtual ~LogPrinter() = default;
    virtual void log(std::string_view line) = 0;
};

// Writes the line and a line feed to standard output in one call, so lines of concurrent
// threads do not interleave.
class StdLogPrinter final : public LogPrinter {
  public:
    void log(std::string_view line) override;
};

}  // namespace tamor
