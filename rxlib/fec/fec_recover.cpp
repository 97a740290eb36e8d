/*
 * Runs FEC recovery as a pipeline stage. request posts a copy of the block to the stage's worker,
 * which decodes it in place through FecBlockRecovery, logs and reports any failure, and hands the
 * result and block to the completion whatever the outcome. stop waits for earlier requests by
 * running an empty task behind them, and destroy ends the worker before it releases the decoder
 * context.
 */
#include "rxlib/fec/fec_recover.h"

#include "rxlib/data/result_code.h"
#include "rxlib/data/stream_kind.h"
#include "rxlib/logging/logger.h"
#include "rxlib/report/rx_information.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

FecRecover::FecRecover(int32_t slot, IRxInformation& rxInfo, int32_t kind, Completion completion)
    : StageShell("FecRecover", std::string("FR") + traitsOf(kind).letter,
                 Trace::ClassId::FecRecover, slot, kind),
      rxInfo_(rxInfo),
      completion_(std::move(completion)) {
    workersReady();
}

FecRecover::~FecRecover() {
    if (!isDestroyed()) {
        destroy();
    }
}

int32_t FecRecover::destroy() {
    endWorkers();
    return destroyed(decoder_.destroy());
}

void FecRecover::request(const FecBlockInfo& block) {
    // Captured by value: the copy's shared pointers keep the block's slot map and slice alive
    // until the task has run.
    worker_->handOff([this, block] { doFecRecover(block); });
}

int32_t FecRecover::start(int32_t id, std::shared_ptr<ITamorDebugCallback> debugCallback) {
    starting(id, std::move(debugCallback));
    started(id);
    return 0;
}

int32_t FecRecover::stop() {
    if (startedId_ == -1) {
        return ResultCode::kNotStarted;
    }
    // An empty task runs only after every task posted before it, so stop returns once earlier
    // blocks are done.
    WorkerUtils::runOnWorker(*worker_, [] {});
    stopped();
    return 0;
}

void FecRecover::doFecRecover(const FecBlockInfo& block) {
    // A block without a slice is traced under index 0.
    const auto sliceIndex = static_cast<int32_t>(block.sliceInfo ? block.sliceInfo->sliceIndex : 0);
    Trace::recordNow(traceId_, Trace::FR_DO_RECOVER_START, sliceIndex, 0);
    const int32_t r = recovery_.recover(block);
    if (r != 0) {
        logger_.w([&] {
            return r == FecBlockRecovery::INVALID_BLOCK ? std::string("FEC block not decodable.")
                                                        : decoder_.lastErrorMessage();
        });
        rxInfo_.notifyFecRecoverFailed(kind_);
    }
    Trace::recordNow(traceId_, Trace::FR_DO_RECOVER_END, r, 0);
    completion_(r, block);
}

FecRecoverFactory fecRecoverFactory = defaultFecRecoverFactory;

std::unique_ptr<FecRecover> defaultFecRecoverFactory(int32_t slot, IRxInformation& rxInfo,
                                                     int32_t kind,
                                                     FecRecover::Completion completion) {
    return std::make_unique<FecRecover>(slot, rxInfo, kind, std::move(completion));
}

}  // namespace tamor
