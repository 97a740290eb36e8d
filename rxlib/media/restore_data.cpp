#include "rxlib/media/restore_data.h"

#include <exception>
#include <utility>

#include "rxlib/data/result_code.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/media/frame_dump.h"
#include "rxlib/media/frame_restorer.h"
#include "rxlib/settings/settings.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

namespace {

class NoopCallback final : public RestoreCallback {
  public:
    JobFuture onReceiveData(int32_t, const TamorOutputInfo&,
                            const std::optional<TamorDataLostInfo>&) override {
        return JobFuture();
    }
};

}  // namespace

const std::shared_ptr<RestoreCallback>& RestoreCallback::noop() {
    static const std::shared_ptr<RestoreCallback> instance = std::make_shared<NoopCallback>();
    return instance;
}

RestoreData::BacklogLimit RestoreData::maxBacklog(int32_t kind) {
    constexpr int32_t kUnits = 240;
    // Copies of packets without FEC stay within the analyser's budget (the ring size): half of
    // it may wait here, the rest is for the stages in front, so the analyser never runs out
    // and drops the newest packets while the host is behind.
    return {traitsOf(kind).restoreBacklogBytes, kUnits, traitsOf(kind).ringSize / 2};
}

RestoreData::RestoreData(int32_t slot, IRxInformation& rxInfo, int32_t kind)
    : StageShell("RestoreData", std::string("RD") + traitsOf(kind).letter,
                 Trace::ClassId::RestoreData, slot, kind),
      core_(std::make_unique<FrameRestorer>(streamKindOf(kind), name_, rxInfo, logger_, traceId_)),
      limit_(maxBacklog(kind)) {
    core_->setBacklogProbe([this] {
        return stopping_.load(std::memory_order_relaxed) ||
               backlogBytes_.load(std::memory_order_relaxed) > limit_.bytes ||
               backlogUnits_.load(std::memory_order_relaxed) > limit_.units ||
               backlogCopies_.load(std::memory_order_relaxed) > limit_.copiedBytes;
    });
    workersReady();
}

RestoreData::~RestoreData() {
    if (!isDestroyed())
        destroy();
}

int32_t RestoreData::destroy() {
    endWorkers();
    core_.reset();
    return destroyed(0);
}

void RestoreData::request(const MediaSliceInfo& slice, int32_t lost) {
    const int32_t unit = slice.isLast ? 1 : 0;
    const int64_t copied = slice.payloadCopy ? slice.size : 0;
    const int64_t queuedBytes =
        backlogBytes_.fetch_add(slice.size, std::memory_order_relaxed) + slice.size;
    backlogUnits_.fetch_add(unit, std::memory_order_relaxed);
    backlogCopies_.fetch_add(copied, std::memory_order_relaxed);
    Job job = [this, slice, lost, unit, copied] {
        backlogBytes_.fetch_sub(slice.size, std::memory_order_relaxed);
        backlogUnits_.fetch_sub(unit, std::memory_order_relaxed);
        backlogCopies_.fetch_sub(copied, std::memory_order_relaxed);
        if (stopping_.load(std::memory_order_relaxed)) {
            return;  // the stream is stopping: what is still queued is not delivered
        }
        try {
            core_->request(slice, lost);
        } catch (const std::exception& e) {
            // A failure must not end the process from a pipeline worker.
            logger_.e([&] { return std::string("Restore failed: ") + e.what(); });
        }
    };
    // Nothing leaves before its frame's last slice: the slices before it wait in the queue and
    // the worker wakes once per frame, not once per batch of the stage in front. A slice that
    // may end a frame early (a loss, a discontinuity) wakes it, and so does a queue that holds
    // more than kQuietBytes, which keeps large frames flowing and the ring they lie in free. So
    // does a slice behind a frame end already queued (the recoverer's, which the worker may
    // already wait for to put the later ones in place); one whose frame end is still to come
    // waits for it. The test and the queueing go together, as two stages call this.
    std::lock_guard lock(requestMutex_);
    const bool behindAFrameEnd = slice.sliceIndex < lastFrameEnd_;
    if (unit != 0) {
        lastFrameEnd_ = slice.sliceIndex;
    }
    if (behindAFrameEnd || unit != 0 || lost != 0 || slice.discontinuity ||
        queuedBytes > kQuietBytes) {
        worker_->handOff(std::move(job));
    } else {
        worker_->postQuietly(std::move(job));
    }
}

int32_t RestoreData::start(int32_t id, std::shared_ptr<Callback> dataCallback,
                           std::shared_ptr<Callback> metaCallback) {
    starting(id);
    std::unique_ptr<FrameDump> dump;
    if (Settings::current()->saveData) {
        dump = FrameDump::open(Logging::instance().logDirectory(), id, traitsOf(kind_).letter,
                               logger_);
    }
    {
        std::lock_guard lock(requestMutex_);
        lastFrameEnd_ = -1;  // the checker numbers the slices of a run from 0
    }
    WorkerUtils::runOnWorker(*worker_, [&] {
        core_->start(id, std::move(dataCallback), std::move(metaCallback), std::move(dump));
    });
    started(id);
    return 0;
}

int32_t RestoreData::stop() {
    if (startedId_ == -1)
        return ResultCode::kNotStarted;
    // Runs behind every slice posted before; those are dropped unread, and meanwhile the host
    // counts as behind, so a frame slot being released is not waited for.
    stopping_.store(true);
    auto dump = WorkerUtils::runOnWorker(*worker_, [this] { return core_->stop(); });
    stopping_.store(false);
    stopped();
    if (dump)
        dump->close(logger_);
    return 0;
}

RestoreDataFactory restoreDataFactory = defaultRestoreDataFactory;

std::unique_ptr<RestoreData> defaultRestoreDataFactory(int32_t slot, IRxInformation& rxInfo,
                                                       int32_t kind) {
    return std::make_unique<RestoreData>(slot, rxInfo, kind);
}

}  // namespace tamor
