#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"

namespace tamor::e2e {

// One unit as the host saw it, copied inside the callback.
struct ReceivedUnit {
    int32_t id = 0;
    std::vector<uint8_t> bytes;
    int64_t pts = 0;
    int64_t dts = 0;
    int32_t format = 0;
    int32_t frameType = 0;
    std::optional<TamorDataLostInfo> lost;
    int64_t enteredNs = 0;  // steady clock when the callback was entered
};

// What one onNotifyPacketSpec call said.
struct PacketSpec {
    int32_t parityPackets = 0;
    int32_t cryptAlgo = 0;
    int32_t keyLength = 0;
    int32_t auth = 0;
    int32_t hasAuth = 0;
    bool operator==(const PacketSpec&) const = default;
};

// A host program's side of the C interface: every callback entry of a TamorCallbackInfo,
// recording what arrives. Callbacks of different kinds come on different threads.
class HostRecorder {
  public:
    HostRecorder();
    HostRecorder(const HostRecorder&) = delete;
    HostRecorder& operator=(const HostRecorder&) = delete;

    // The callback set to pass to Tamor_start; valid while this recorder lives.
    const TamorCallbackInfo* callbacks() const { return &info_; }

    std::vector<ReceivedUnit> units(int32_t kind) const;
    // Waits (up to limit) until at least count units of kind arrived.
    bool waitForUnits(int32_t kind, size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Waits (up to limit) until a unit of kind with this pts arrived.
    bool waitForPts(int32_t kind, int64_t pts,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    int32_t lostReceivingCount() const;
    bool waitForLostReceiving(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    int32_t packetInfoCount(int32_t kind) const;
    std::vector<PacketSpec> specs(int32_t kind) const;
    // Sums of the packet and lost counts of every onNotifyPacketInfo of kind.
    int64_t reportedPackets(int32_t kind) const;
    // Waits (up to limit) until the packet counts of kind's onNotifyPacketInfo add up to count.
    bool waitForReportedPackets(int32_t kind, int64_t count,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    int64_t reportedLost(int32_t kind) const;

    // A slow host: every data callback sleeps this long before it returns.
    void setDataDelay(std::chrono::milliseconds delay) { dataDelay_.store(delay.count()); }
    // Every debug callback (packet spec, packet info, debug event) sleeps this long as well.
    void setDebugDelay(std::chrono::milliseconds delay) { debugDelay_.store(delay.count()); }
    // From now on data callbacks that begin are counted (a stop was asked for).
    void markStopRequested() { stopRequested_.store(true); }
    int32_t dataCallsAfterStopRequest() const { return afterStopRequest_.load(); }

    // From now on every callback counts as late (a stream stopped; nothing may arrive).
    void markStopped() { stopped_.store(true); }
    int32_t lateCalls() const { return late_.load(); }

    // Runs inside the next data callback of kind, on the callback's thread.
    void onNextUnit(int32_t kind, std::function<void(int32_t id)> action);

  private:
    static void onVideo(void*, int32_t, const TamorOutputInfo*, const TamorDataLostInfo*);
    static void onAudio(void*, int32_t, const TamorOutputInfo*, const TamorDataLostInfo*);
    static void onMeta(void*, int32_t, const TamorOutputInfo*, const TamorDataLostInfo*);
    static void onLost(void*, int32_t);
    static void onSpec(void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
    static void onPacketInfo(void*, int32_t, int64_t, int32_t, int32_t, float);
    static void onDebugEvent(void*, int32_t, const TamorDebugEventInfo*);

    void receive(int32_t kind, int32_t id, const TamorOutputInfo& out,
                 const TamorDataLostInfo* lost);
    void noteCall();
    void debugPause() const;
    static int32_t slot(int32_t kind) { return kind - 1; }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ReceivedUnit> units_[3];        // guarded by mutex_
    std::function<void(int32_t)> nextUnit_[3];  // guarded by mutex_
    int32_t lostReceiving_ = 0;                 // guarded by mutex_
    int32_t packetInfos_[3] = {};               // guarded by mutex_
    std::vector<PacketSpec> specs_[3];          // guarded by mutex_
    int64_t reportedPackets_[3] = {};           // guarded by mutex_
    int64_t reportedLost_[3] = {};              // guarded by mutex_
    std::atomic<int64_t> dataDelay_{0};         // milliseconds
    std::atomic<int64_t> debugDelay_{0};        // milliseconds
    std::atomic<bool> stopRequested_{false};
    std::atomic<int32_t> afterStopRequest_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<int32_t> late_{0};

    // The per-kind user data points at one of these.
    struct Entry {
        HostRecorder* host;
        int32_t kind;
    };
    Entry entries_[3];
    TamorDataCallbackTable videoTable_{&onVideo};
    TamorDataCallbackTable audioTable_{&onAudio};
    TamorDataCallbackTable metaTable_{&onMeta};
    TamorCommonCallbackTable commonTable_{&onLost};
    TamorDebugCallbackTable debugTable_{&onSpec, &onPacketInfo, &onDebugEvent};
    TamorCallbackInfo info_{};
};

}  // namespace tamor::e2e
