#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace tamor::soak {

// Aborts the process with a message and every thread's stack when a watched call has not
// returned within the limit, so a stuck worker shows up as a named failure instead of a hung test.
class CallWatchdog {
  public:
    static constexpr size_t kSlots = 64;

    explicit CallWatchdog(std::chrono::seconds limit);
    ~CallWatchdog();
    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    // Marks slot (one per calling thread) busy with call until the returned guard ends.
    class Guard {
      public:
        Guard(CallWatchdog& dog, size_t slot, const char* call);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        CallWatchdog& dog_;
        size_t slot_;
    };
    Guard watch(size_t slot, const char* call) { return Guard(*this, slot, call); }

  private:
    struct Slot {
        std::atomic<const char*> call{nullptr};
        std::atomic<int64_t> sinceNs{0};
    };
    void run(std::stop_token stop);

    const std::chrono::seconds limit_;
    std::array<Slot, kSlots> slots_;
    std::jthread thread_;
};

}  // namespace tamor::soak
