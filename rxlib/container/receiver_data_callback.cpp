/*
 * Turns each restorer delivery into a job on the receiver worker that owns a copy of the unit and
 * a share of this object. The job skips the host call once destroyed or while held. Otherwise it
 * marks the thread as in a host call and names the chain it was made for, so library calls made
 * from the callback can tell which receivers it holds up.
 */
#include "rxlib/container/receiver_data_callback.h"

#include <algorithm>

#include "rxlib/container/host_call_scope.h"
#include "rxlib/trace/trace.h"

namespace tamor {

namespace {

// Largest duration that fits the low 24 bits of the traced value.
constexpr int64_t MAX_TRACED_DURATION = 0xFFFFFF;

}  // namespace

ReceiverDataCallback::ReceiverDataCallback(WorkerHandle worker, int32_t traceId)
    : worker_(std::move(worker)), traceId_(traceId) {}

JobFuture ReceiverDataCallback::onReceiveData(int32_t id, const TamorOutputInfo& info,
                                              const std::optional<TamorDataLostInfo>& lost) {
    return submit(nullptr, id, info, lost);
}

JobFuture ReceiverDataCallback::onReceiveDataFor(const ReceiverAwait& chain, int32_t id,
                                                 const TamorOutputInfo& info,
                                                 const std::optional<TamorDataLostInfo>& lost) {
    return submit(&chain, id, info, lost);
}

JobFuture ReceiverDataCallback::submit(const ReceiverAwait* chain, int32_t id,
                                       const TamorOutputInfo& info,
                                       const std::optional<TamorDataLostInfo>& lost) {
    return worker_->submit(
        [self = shared_from_this(), chain, id, info, lost] { self->run(chain, id, info, lost); });
}

void ReceiverDataCallback::destroy() {
    if (!released_) {
        released_ = true;
        release();
    }
}

void ReceiverDataCallback::run(const ReceiverAwait* chain, int32_t id, const TamorOutputInfo& info,
                               const std::optional<TamorDataLostInfo>& lost) {
    if (released_ || held_.load()) {
        return;
    }
    HostCallScope scope;
    const ReceiverAwait::ChainScope madeFor(chain);
    if (!Trace::isEnabled()) {
        deliver(id, info, lost);
        return;
    }
    const int64_t start = Trace::clockNs();
    deliver(id, info, lost);
    const int64_t duration = std::min(Trace::clockNs() - start, MAX_TRACED_DURATION);
    // Size goes above bit 24 and duration below it: size 100 with 5000 ns gives 100 * 16777216 +
    // 5000. The cap keeps a long call from spilling into the size.
    Trace::record(start, traceId_, Trace::CALL_ON_RECEIVE_DATA,
                  (int64_t{info.data.size} << 24) + duration);
}

}  // namespace tamor
