#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tamor {

// Tells a host callback that calls back into the library whether the interface worker is waiting
// for the receiver worker the callback runs on (stopping, switching or hooking its stream, or
// finalising). A callback may wait for a job of the interface worker only while this is not so:
// otherwise each would wait for the other.
//
// One per receiver; the receiver's worker thread is bound to it once, so a callback finds it
// through `current`. A delivery that a receiver makes for another receiver's chain (the focal
// records of live-view frames, made by the video restorer and delivered through the metadata
// receiver) is waited for by that chain's restorer too: while it runs, `chain` names that
// receiver, and the callback counts as awaited when either is.
class ReceiverAwait {
  public:
    // The receiver whose worker is the calling thread, or null on any other thread.
    static ReceiverAwait* current() noexcept;
    // Makes this the receiver of the calling thread; run once on the receiver's worker.
    void bindCurrentThread() noexcept;
    // The receiver whose chain made the delivery running on the calling thread, when that is
    // not the thread's own receiver; else null.
    static const ReceiverAwait* chain() noexcept;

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

    // Receivers marked awaited together for as long as the group lives: every receiver that an
    // operation may wait for, from its beginning on.
    class Group {
      public:
        Group() = default;
        ~Group();
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;
        void add(ReceiverAwait& receiver);

      private:
        std::vector<ReceiverAwait*> members_;
    };

    // Marks the calling thread as running a delivery made for receiver's chain.
    class ChainScope {
      public:
        explicit ChainScope(const ReceiverAwait* receiver) noexcept;
        ~ChainScope();
        ChainScope(const ChainScope&) = delete;
        ChainScope& operator=(const ChainScope&) = delete;

      private:
        const ReceiverAwait* previous_;
    };

    // The lock and signal that waits for the interface worker use: the signal goes out whenever
    // a receiver becomes awaited.
    static std::mutex& mutex() noexcept;
    static std::condition_variable& changed() noexcept;
    // Requires mutex().
    bool awaitedLocked() const noexcept { return depth_ > 0; }

  private:
    void enterLocked() noexcept { ++depth_; }
    void leaveLocked() noexcept { --depth_; }

    int depth_ = 0;  // guarded by mutex()
    std::atomic<int32_t> streamId_{-1};
};

// The receivers a host callback on a receiver worker holds up: its own, and the one whose chain
// made the delivery in progress.
struct CallerReceivers {
    ReceiverAwait* own = nullptr;
    const ReceiverAwait* chain = nullptr;

    // Of the calling thread; own is null outside a receiver worker.
    static CallerReceivers current() noexcept {
        return {ReceiverAwait::current(), ReceiverAwait::chain()};
    }
    // Requires ReceiverAwait::mutex().
    bool awaitedLocked() const noexcept {
        return (own != nullptr && own->awaitedLocked()) ||
               (chain != nullptr && chain->awaitedLocked());
    }
};

}  // namespace tamor
