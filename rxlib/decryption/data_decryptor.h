#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rxlib/data/packet_data_info.h"
#include "rxlib/decryption/packet_decryption.h"
#include "rxlib/decryption/reorder_sequencer.h"
#include "rxlib/logging/repeat_counter.h"
#include "rxlib/stage/factories.h"
#include "rxlib/stage/stage_shell.h"
#include "rxlib/utils/frame_wake_gate.h"

namespace tamor {

class IRxInformation;
class ITamorDebugCallback;

// Decrypts and authenticates the packets of one stream kind on its workers
// "Tamor-DD<kind letter>-<slot>_<n>" (PacketDecryption does the work) and hands each packet,
// with its result code, to the completion. Failures are counted through rxInfo: -4003 and -4005
// as authentication failures, -4004 as decryption failures.
//
// The completion is called once per packet, one call at a time and in the order of the
// requests. With one worker it runs on that worker right after the packet's decryption; with
// more, on whichever decrypt worker finishes the oldest pending packet (ReorderSequencer), so it
// must not rely on a particular one of them.
//
// request may be called from any thread (it only posts); start, stop and destroy run on their
// caller's thread, one at a time, never on a decrypt worker.
class DataDecryptor : protected StageShell {
  public:
    using Completion = std::function<void(int32_t result, const PacketDataInfo& packet)>;

    // Throws TamorError -4 when a worker cannot be made.
    DataDecryptor(int32_t slot, IRxInformation& rxInfo, int32_t kind, int32_t workerCount,
                  Completion completion);
    virtual ~DataDecryptor();
    DataDecryptor(const DataDecryptor&) = delete;
    DataDecryptor& operator=(const DataDecryptor&) = delete;

    // Ends the workers; queued packets are discarded (and never completed, nor any packet
    // behind them). stop must have run before. 0.
    virtual int32_t destroy();
    // Hands one packet to a worker: the current one, or the next one once the current one has
    // a backlog.
    virtual void request(const PacketDataInfo& packet);
    // Prepares a cipher context per worker from the keys (spans without data: none; the bytes
    // are read here only). With an authentication key every packet must carry a tag. 0, or
    // the platform's code of the first worker that failed (the ones before are stopped again).
    virtual int32_t start(int32_t id, std::span<const uint8_t> secretKey,
                          std::span<const uint8_t> authKey, std::span<const uint8_t> iv,
                          std::shared_ptr<ITamorDebugCallback> debugCallback);
    // Waits until every packet requested before has been through the completion, destroys the
    // contexts and zeroes the IVs. 0.
    virtual int32_t stop();

    int32_t workerCount() const noexcept { return static_cast<int32_t>(workers_.size()); }

  private:
    static constexpr int32_t SPREAD_BACKLOG = 512;
    static_assert(FrameWakeGate::kMaxQuietPackets < SPREAD_BACKLOG);

    struct WorkerData {
        WorkerHandle worker;
        int32_t traceId = 0;
        PacketDecryption decryption;     // on `worker` only (start and stop run there too)
        RepeatCounter failures;          // on `worker` only
        std::atomic<int32_t> queued{0};  // requests handed to `worker` and not yet begun
    };

    WorkerData& pickWorker() noexcept;
    void doDecrypt(PacketDataInfo& packet, WorkerData& data, uint64_t ticket);
    void complete(int32_t result, PacketDataInfo& packet, uint64_t ticket);
    void logFailure(const PacketDecryption::Outcome& outcome, const PacketDataInfo& packet,
                    WorkerData& data);
    int32_t startWorker(WorkerData& data, int32_t id, std::span<const uint8_t> secretKey,
                        std::span<const uint8_t> authKey, std::span<const uint8_t> iv);
    void stopWorker(WorkerData& data);

    IRxInformation& rxInfo_;
    std::vector<std::unique_ptr<WorkerData>> workers_;
    const Completion callback_;
    // Restores the request order before the completion; only with more than one worker.
    std::unique_ptr<ReorderSequencer> sequencer_;
    std::atomic<uint64_t> next_{0};  // the next request's ticket
    // The worker that takes requests while it keeps up; the next one takes over when it has
    // SPREAD_BACKLOG requests waiting (over half a millisecond of work), so a stream that one
    // worker can carry wakes only one: each extra wake-up costs more than the decryption it
    // would share.
    std::atomic<uint32_t> current_{0};
    FrameWakeGate wakeGate_;
};

}  // namespace tamor
