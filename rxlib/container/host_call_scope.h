#pragma once

namespace tamor {

// Marks the calling thread as running a host callback for as long as the scope lives. A call
// into the library made from inside a callback can ask `active` and refuse work that would wait
// for the very worker the callback is blocking (a stream stop from inside a delivery, say).
class HostCallScope {
  public:
    HostCallScope() noexcept { ++depth_; }
    ~HostCallScope() { --depth_; }
    HostCallScope(const HostCallScope&) = delete;
    HostCallScope& operator=(const HostCallScope&) = delete;

    static bool active() noexcept { return depth_ > 0; }

  private:
    static inline thread_local int depth_ = 0;
};

}  // namespace tamor
