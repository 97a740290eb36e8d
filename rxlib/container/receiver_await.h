#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tamor {

// Tells a host callback that calls back into the library whether the interface worker is waiting
// for the receiver worker the callback runs on (stopping, switching or hooking its stream, or
// finalising). A callback may wait for a job of the interface worker only while this is not so:
// otherwise each would wait for the other.
//
// One per receiver; the receiver's worker thread is bound to it once, so a callback finds it
// through `current`.
class ReceiverAwait {
  public:
    // The receiver whose worker is the calling thread, or null on any other thread.
    static ReceiverAwait* current() noexcept;
    // Makes this the receiver of the calling thread; run once on the receiver's worker.
    void bindCurrentThread() noexcept;

    // The stream the receiver serves, -1 while it serves none; any thread.
    void setStreamId(int32_t id) noexcept { streamId_.store(id); }
    int32_t streamId() const noexcept { return streamId_.load(); }

    // While one lives, the interface worker may wait for this receiver's worker. Nests.
    class Scope {
      public:
        explicit Scope(ReceiverAwait& receiver);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        ReceiverAwait& receiver_;
    };

    // The lock and signal that waits for the interface worker use: the signal goes out whenever
    // a receiver becomes awaited.
    static std::mutex& mutex() noexcept;
    static std::condition_variable& changed() noexcept;
    // Requires mutex().
    bool awaitedLocked() const noexcept { return depth_ > 0; }

  private:
    int depth_ = 0;  // guarded by mutex()
    std::atomic<int32_t> streamId_{-1};
};

}  // namespace tamor
