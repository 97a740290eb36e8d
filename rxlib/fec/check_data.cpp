/*
 * Connects the in-order checker core to its neighbours. Output forwards slices to the restorer,
 * lossy blocks to the recoverer, counts to rxInfo, rate-limited drop warnings to the logger, and
 * records to Trace. CheckData posts packets to its single worker and starts the restorer before
 * the recoverer, undoing both if either fails. On stop it drains the worker, stops the recoverer
 * and then the restorer, and resets the core and counters on the worker. Recovery results come
 * back through onFecRecoverComplete and go straight to the restorer.
 */
#include "rxlib/fec/check_data.h"

#include <string>
#include <utility>

#include "rxlib/data/result_code.h"
#include "rxlib/logging/logger.h"
#include "rxlib/report/rx_information.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/utils.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

void CheckData::Output::restore(const MediaSliceInfo& slice, int32_t lost) {
    owner_.restorer_->request(slice, lost);
}

void CheckData::Output::recover(const FecBlockInfo& block) {
    owner_.recoverer_->request(block);
}

void CheckData::Output::blockHandedOn(bool needsRecovery) {
    owner_.rxInfo_.notifyFecRecover(owner_.kind_, needsRecovery);
}

void CheckData::Output::heavyLoss() {
    owner_.rxInfo_.notifyHeavyPacketLoss(owner_.kind_);
}

void CheckData::Output::dropped(DropReason reason, const PacketDataInfo& packet) {
    // A parity-count refusal is not rate-limited like the others: it is reported to rxInfo as a
    // refused packet and logged as an error once per start.
    if (reason == DropReason::OtherParityCount) {
        refusedForParityCount(packet);
        return;
    }
    RepeatCounter& drops = drops_[static_cast<size_t>(reason)];
    // The warning is written only when this reason's counter says so, and it carries the running
    // total for that reason.
    if (drops.count()) {
        const int64_t count = drops.total();
        owner_.logger_.w([&] {
            return "Packet dropped: " + std::string(dropReasonName(reason)) +
                   ". num=" + std::to_string(packet.packetIndex) +
                   " seq=" + std::to_string(packet.header->seq) + " count=" + std::to_string(count);
        });
    }
}

void CheckData::Output::refusedForParityCount(const PacketDataInfo& packet) {
    owner_.rxInfo_.notifyRefusedPackets(owner_.kind_, 1);
    // exchange returns the earlier flag, so only the first such packet since resetCounts logs the
    // error.
    if (std::exchange(parityChangeTold_, true)) {
        return;
    }
    owner_.logger_.e([&] {
        return "FEC parity count changed from " + std::to_string(owner_.core_.stream().ppCount) +
               " to " + std::to_string(packet.header->pp) + ": packets refused; restart the stream";
    });
}

void CheckData::Output::indicesSkipped(int64_t first, int64_t last) {
    owner_.logger_.e([&] {
        return "deferPacket failed. num=" + std::to_string(first) + ".." + std::to_string(last) +
               " declared lost.";
    });
}

void CheckData::Output::ringWrapped() {
    owner_.logger_.d("MS/PP ring buffer is looped.");
}

bool CheckData::Output::tracing() const {
    return Trace::isEnabled();
}

void CheckData::Output::trace(const CheckTraceRecord& r) {
    // A time carried in the record replaces the clock reading, because some events pack a value
    // into that field.
    const int64_t time = r.time ? *r.time : Trace::clockNs();
    if (r.wide) {
        Trace::record(time, owner_.traceId_, r.event, r.p48);
    } else {
        Trace::record(time, owner_.traceId_, r.event, r.p32, r.p16);
    }
}

// restorer_ is declared and built before recoverer_, so the recoverer's completion, which requests
// on restorer_, always finds it constructed.
CheckData::CheckData(int32_t slot, IRxInformation& rxInfo, int32_t kind, const Buffer& ring)
    : StageShell("CheckData", std::string("CD") + traitsOf(kind).letter, Trace::ClassId::CheckData,
                 slot, kind),
      rxInfo_(rxInfo),
      core_(streamKindOf(kind), ring, output_),
      restorer_(restoreDataFactory(slot, rxInfo, kind)),
      recoverer_(
          fecRecoverFactory(slot, rxInfo, kind, [this](int32_t result, const FecBlockInfo& block) {
              onFecRecoverComplete(result, block);
          })) {
    workersReady();
}

CheckData::~CheckData() {
    if (!isDestroyed()) {
        destroy();
    }
}

int32_t CheckData::start(int32_t id, std::shared_ptr<RestoreData::Callback> dataCallback,
                         std::shared_ptr<ITamorDebugCallback> debugCallback,
                         std::shared_ptr<RestoreData::Callback> metaCallback) {
    starting(id, debugCallback);
    // The recoverer starts only if the restorer started. On any failure both are stopped,
    // including one that never started, and abandonStart undoes starting.
    int32_t r = restorer_->start(id, std::move(dataCallback), std::move(metaCallback));
    if (r == 0) {
        r = recoverer_->start(id, std::move(debugCallback));
    }
    if (r != 0) {
        restorer_->stop();
        recoverer_->stop();
        abandonStart();
        return r;
    }
    started(id);
    return 0;
}

int32_t CheckData::stop() {
    if (startedId_ == -1) {
        return ResultCode::kNotStarted;
    }
    // The empty task returns only after the packets posted before it have run, so the core's
    // output reaches both neighbours before they stop.
    WorkerUtils::runOnWorker(*worker_, [] {});
    // The recoverer stops first because its completions post to the restorer.
    const int32_t r1 = recoverer_->stop();
    const int32_t r2 = restorer_->stop();
    const int32_t result = Utils::decideResult(r1, r2);
    // The core is reset on the worker because it is used only there, and only after both
    // neighbours have stopped.
    WorkerUtils::runOnWorker(*worker_, [this] {
        core_.reset();
        output_.resetCounts();
    });
    stopped(result);
    return result;
}

int32_t CheckData::destroy() {
    // Destroys the recoverer before the restorer, then ends this stage's worker; the results are
    // combined as in stop.
    const int32_t r1 = recoverer_->destroy();
    const int32_t r2 = restorer_->destroy();
    endWorkers();
    return destroyed(Utils::decideResult(r1, r2));
}

void CheckData::request(const PacketDataInfo& packet) {
    // The packet is copied into the task. The gate receives its frame-end flag and receive time to
    // decide how the worker is woken.
    wakeGate_.handOff(*worker_, packet.mayEndFrame, packet.receiveTime,
                      [this, packet] { core_.request(packet); });
}

void CheckData::onDecryptedFailed(const PacketDataInfo& packet) {
    // Failed packets skip the wake gate and are posted straight to the worker.
    worker_->handOff([this, packet] { core_.decryptFailed(packet); });
}

void CheckData::onFecRecoverComplete(int32_t result, const FecBlockInfo& block) {
    if (!block.sliceInfo) {
        return;
    }
    // For the trace, p16 is built as in sliceFlags: with 2 lost, not last, and a discontinuity, it
    // is 2 + 512 = 514.
    const int32_t lost = FecBlockRecovery::lostMediaSlices(result, block);
    if (result != 0) {
        const MediaSliceInfo& s = *block.sliceInfo;
        Trace::recordNow(traceId_, Trace::CD_REQUEST_RESTORE_DATA_FEC_RECOVER_FAILED,
                         static_cast<int32_t>(s.sliceIndex),
                         (s.isLast ? 256 : lost) + (s.discontinuity ? 512 : 0));
    }
    // The slice goes to the restorer whether or not recovery succeeded, together with the
    // lost-slice count.
    restorer_->request(*block.sliceInfo, lost);
}

// A replaceable factory, set to defaultCheckDataFactory unless reassigned.
CheckDataFactory checkDataFactory = defaultCheckDataFactory;

std::unique_ptr<CheckData> defaultCheckDataFactory(int32_t slot, IRxInformation& rxInfo,
                                                   int32_t kind, const Buffer& ring) {
    return std::make_unique<CheckData>(slot, rxInfo, kind, ring);
}

}  // namespace tamor
