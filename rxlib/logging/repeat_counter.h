#pragma once

#include <cstdint>

namespace tamor {

// Counts a message that could repeat once per packet and tells when it is worth logging: at
// the 1st, 10th, 100th ... occurrence. Used by one thread.
class RepeatCounter {
  public:
    // Counts one occurrence; true when this one should be logged.
    bool count() noexcept {
        int64_t n = ++total_;
        while (n % 10 == 0) {
            n /= 10;
        }
        return n == 1;
    }
    int64_t total() const noexcept { return total_; }
    void reset() noexcept { total_ = 0; }

  private:
    int64_t total_ = 0;
};

}  // namespace tamor
