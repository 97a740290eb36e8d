#pragma once

#include <mutex>
#include <utility>

namespace tamor {

// A receiver's current stream format. Updates come as jobs on the receiver's worker (the
// container posts them there); a host callback of another receiver reads a copy without
// waiting for that worker.
template <class Format>
class GuardedFormat {
  public:
    Format get() const {
        std::lock_guard lock(mutex_);
        return format_;
    }
    template <class Change>
    void update(Change&& change) {
        std::lock_guard lock(mutex_);
        std::forward<Change>(change)(format_);
    }

  private:
    mutable std::mutex mutex_;
    Format format_{};  // guarded by mutex_
};

}  // namespace tamor
