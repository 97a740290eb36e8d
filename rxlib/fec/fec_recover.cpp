#include "rxlib/fec/fec_recover.h"

#include "rxlib/data/result_code.h"
#include "rxlib/data/stream_kind.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/media/rx_information.h"
#include "rxlib/media/tamor_debug_callback.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

FecRecover::FecRecover(int32_t slot, IRxInformation& rxInfo, int32_t kind, Completion completion)
    : rxInfo_(rxInfo),
      kind_(kind),
      name_(std::string("FR") + traitsOf(kind).letter + "-" + std::to_string(slot)),
      worker_(WorkerUtils::startTamorWorker(name_)),
      traceId_(Trace::getTraceId(Trace::ClassId::FecRecover, slot, kind, 0)),
      logger_(Logging::instance().getLogger(name_)),
      completion_(std::move(completion)) {
    WorkerUtils::startTamorWorkerComplete(worker_);
    logger_.i("FecRecover created.");
}

FecRecover::~FecRecover() {
    if (!destroyed_) {
        destroy();
    }
}

int32_t FecRecover::destroy() {
    worker_->end();
    destroyed_ = true;
    const int32_t r = decoder_.destroy();
    if (r != 0) {
        logger_.w([&] { return "FecRecover destroy failed. (ret=" + std::to_string(r) + ")"; });
        return r;
    }
    logger_.i("FecRecover destroyed.");
    return 0;
}

void FecRecover::request(const FecBlockInfo& block) {
    worker_->handOff([this, block] { doFecRecover(block); });
}

int32_t FecRecover::start(int32_t id, std::shared_ptr<ITamorDebugCallback> debugCallback) {
    logger_.setTag(std::string("FR") + traitsOf(kind_).letter + ":" + std::to_string(id));
    startedId_ = id;
    debugCallback_ = std::move(debugCallback);
    logger_.i("FecRecover started.");
    Trace::onStartReceive(traceId_, id);
    return 0;
}

int32_t FecRecover::stop() {
    if (startedId_ == -1) {
        return ResultCode::kNotStarted;
    }
    WorkerUtils::runOnWorker(*worker_, [] {});
    startedId_ = -1;
    debugCallback_.reset();
    logger_.i("FecRecover stopped.");
    logger_.setTag(name_);
    Trace::onStopReceive(traceId_);
    return 0;
}

void FecRecover::doFecRecover(const FecBlockInfo& block) {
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
