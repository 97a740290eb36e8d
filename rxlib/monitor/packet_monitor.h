#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "rxlib/report/tamor_debug_callback.h"
#include "rxlib/utils/job.h"
#include "rxlib/utils/worker.h"

namespace tamor {

class IRxInformation;
class Logger;
class PacketDataInfo;

// Per-kind statistics of a running stream. The analyser counts packets and losses, the
// container counts error events; once a second, on the receiver's worker, the monitor closes the
// second: it reports bit rate, packets and loss to the debug callback, checks the down-time
// limit and reports the second's error counters. When the stream has been silent for longer
// than the limit it stops and tells the container.
//
// Counting (received, addLost, addDebugEvent) takes one relaxed atomic add and no lock, from any
// worker. Each second goes to one of two alternating slots; a count that lands just after its
// slot was read is dropped with it.
class PacketMonitor {
  public:
    // One closed second of one kind.
    struct MonitorInfo {
        int64_t bitRate = 0;  // bytes * 8
        int32_t packets = 0;
        int32_t lost = 0;
        int32_t bytes = 0;
        float lossRate = 0.0F;  // lost / (packets + lost); 0 when that sum is 0 or less
    };

    enum class DebugEvent {
        FecRecoverFailed,
        DecryptFailed,
        AuthFailed,
        HeavyPacketLoss,
        JpegSliceError,
        MetaSliceError,
        FecNeededBlock,
        FecCleanBlock,
    };

    // Monotonic nanoseconds.
    using Clock = std::function<int64_t()>;
    // Runs a job on the receiver's worker after the delay.
    using Scheduler = std::function<void(Job job, std::chrono::microseconds delay)>;

    static constexpr std::chrono::microseconds SECOND{1'000'000};

    PacketMonitor(IRxInformation& rxInfo, Logger& logger, Scheduler scheduler,
                  Clock clock = steadyNanos);
    PacketMonitor(const PacketMonitor&) = delete;
    PacketMonitor& operator=(const PacketMonitor&) = delete;

    static int64_t steadyNanos();
    // Posts to worker (kept alive by the scheduler).
    static Scheduler onWorker(WorkerHandle worker);

    // Start preparation: stream id, the receiver's debug proxy (may be null) and the down-time
    // limit in units of 2^20 ns (0 or less: none). Clears both slots; the first second counts
    // one packet fewer than it saw.
    void prepare(int32_t id, std::shared_ptr<ITamorDebugCallback> debugCallback,
                 int32_t downTimeLimit);

    // One accepted packet: its payload window and receive time.
    void received(const PacketDataInfo& packet);
    // Packets missing in a sequence gap.
    void addLost(int32_t count);
    void addDebugEvent(DebugEvent event);

    // Starts the once-a-second job when the monitor is idle; true when this call started it.
    bool startReceiving();
    // The pending job of this run ends without reporting.
    void stopReceiving();
    bool isReceiving() const;

  private:
    static constexpr int EVENT_COUNT = 8;

    struct Slot {
        std::atomic<int32_t> packets{0};
        std::atomic<int32_t> lost{0};
        std::atomic<int32_t> bytes{0};
        std::array<std::atomic<int32_t>, EVENT_COUNT> events{};
        void clear(int32_t initialPackets);
    };

    struct Target {
        int32_t id = -1;
        std::shared_ptr<ITamorDebugCallback> debugCallback;
        int64_t downTimeLimitNs = 0;
    };

    void monitorPacket(uint64_t run);
    void reportPacketInfo(const Target& target, const MonitorInfo& info);
    void reportDebugEvents(const Target& target, Slot& slot, TamorDebugEventInfo& record);
    void schedule(uint64_t run);
    Target target() const;

    IRxInformation& rxInfo_;
    Logger& logger_;
    const Scheduler scheduler_;
    const Clock clock_;

    std::array<Slot, 2> slots_;
    std::atomic<int> current_{0};
    std::atomic<int64_t> lastReceiveTime_{0};
    std::atomic<int64_t> runStartTime_{0};
    // Run number * 2, plus 1 while receiving. A job belongs to one run and ends as soon as the
    // state has moved on, so a stop and quick restart never leave two job chains.
    std::atomic<uint64_t> state_{0};

    mutable std::mutex targetMutex_;  // guards target_; never held while calling out
    Target target_;

    // Only on the receiver's worker.
    std::array<TamorDebugEventInfo, 2> debugEvents_{};
    std::atomic<bool> zeroReported_{false};  // reset by prepare
};

}  // namespace tamor
