#pragma once

#include <cstdint>
#include <iostream>
#include <string>

namespace tamor {

// The progress line of the trace analysis' long loops: "\r" title " " percent " %", each whole
// percent printed once, and a final line with the last percent (-1 when there was no item).
class ProgressIndicator {
  public:
    ProgressIndicator(std::string title, int32_t total, std::ostream& out = std::cout)
        : title_(std::move(title)), total_(total), out_(out) {}

    // One item done.
    void update();
    void finish();

    const std::string& title() const noexcept { return title_; }
    int32_t total() const noexcept { return total_; }
    int32_t count() const noexcept { return count_; }
    int32_t lastPercent() const noexcept { return lastPercent_; }

  private:
    std::string title_;
    int32_t total_;
    int32_t count_ = 0;
    int32_t lastPercent_ = -1;
    std::ostream& out_;
};

}  // namespace tamor
