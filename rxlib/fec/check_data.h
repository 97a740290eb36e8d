#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rxlib/data/buffer.h"
#include "rxlib/data/fec_block_info.h"
#include "rxlib/data/packet_data_info.h"
#include "rxlib/fec/check_output.h"
#include "rxlib/fec/fec_recover.h"
#include "rxlib/fec/in_order_checker.h"
#include "rxlib/logging/repeat_counter.h"
#include "rxlib/media/restore_data.h"
#include "rxlib/stage/factories.h"
#include "rxlib/stage/stage_shell.h"
#include "rxlib/utils/frame_wake_gate.h"

namespace tamor {

class IRxInformation;
class ITamorDebugCallback;

// The in-order checker of one stream kind on its worker "Tamor-CD<kind letter>-<slot>": puts the
// analysed packets back in packet-index order, assembles FEC blocks in the analyser's ring and
// hands slices to its restorer, lossy blocks to its recoverer (InOrderChecker does the work).
//
// request and onDecryptedFailed may be called from any thread (they only post). start, stop and
// destroy run on their caller's thread; stop expects the packet supply to be cut off already.
// onFecRecoverComplete runs on the recoverer's worker and only posts to the restorer.
class CheckData : protected StageShell {
  public:
    // Throws TamorError -4 when a worker cannot be made, or what the restorer's or the
    // recoverer's construction throws. The ring is shared with the analyser.
    CheckData(int32_t slot, IRxInformation& rxInfo, int32_t kind, const Buffer& ring);
    virtual ~CheckData();
    CheckData(const CheckData&) = delete;
    CheckData& operator=(const CheckData&) = delete;

    // 0, or the failing code of the restorer's or the recoverer's start (both undone).
    virtual int32_t start(int32_t id, std::shared_ptr<RestoreData::Callback> dataCallback,
                          std::shared_ptr<ITamorDebugCallback> debugCallback,
                          std::shared_ptr<RestoreData::Callback> metaCallback);
    // -8 when not started; else the recoverer's and the restorer's stop results combined.
    virtual int32_t stop();
    // The recoverer's and the restorer's destroy results combined; ends the worker.
    virtual int32_t destroy();

    virtual void request(const PacketDataInfo& packet);
    // A packet whose decryption or authentication failed: it only gives up its turn.
    virtual void onDecryptedFailed(const PacketDataInfo& packet);
    void onFecRecoverComplete(int32_t result, const FecBlockInfo& block);

  private:
    // Hands the core's results to the neighbours and logs refused packets, rate-limited.
    class Output : public CheckOutput {
      public:
        explicit Output(CheckData& owner) : owner_(owner) {}
        void restore(const MediaSliceInfo& slice, int32_t lost) override;
        void recover(const FecBlockInfo& block) override;
        void blockHandedOn(bool needsRecovery) override;
        void heavyLoss() override;
        void dropped(DropReason reason, const PacketDataInfo& packet) override;
        void indicesSkipped(int64_t first, int64_t last) override;
        void ringWrapped() override;
        bool tracing() const override;
        void trace(const CheckTraceRecord& record) override;

        void resetCounts() {
            for (RepeatCounter& drops : drops_) {
                drops.reset();
            }
            parityChangeTold_ = false;
        }

      private:
        // Counts the packet lost; says once per start why, so that the host can start again.
        void refusedForParityCount(const PacketDataInfo& packet);

        CheckData& owner_;
        std::array<RepeatCounter, kDropReasonCount> drops_{};  // CD worker only
        bool parityChangeTold_ = false;                        // CD worker only
    };

    IRxInformation& rxInfo_;
    Output output_{*this};
    InOrderChecker core_;  // used on worker_ only
    FrameWakeGate wakeGate_;
    std::unique_ptr<RestoreData> restorer_;
    std::unique_ptr<FecRecover> recoverer_;
};

}  // namespace tamor
