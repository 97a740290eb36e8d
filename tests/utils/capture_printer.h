#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rxlib/logging/log_printer.h"

namespace tamor::test {

// Collects printed lines instead of writing them to standard output.
class CapturePrinter final : public LogPrinter {
  public:
    void log(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tamor::test
