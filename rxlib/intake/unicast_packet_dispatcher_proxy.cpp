/*
 * Forwards one analyser's stop, destroy and name calls to the shared dispatcher. The stop goes
 * through the registry, so the dispatcher list is updated under the registry's lock.
 */
#include "rxlib/intake/unicast_packet_dispatcher_proxy.h"

#include "rxlib/data/result_code.h"
#include "rxlib/intake/unicast_dispatcher_registry.h"
#include "rxlib/intake/unicast_packet_dispatcher.h"

namespace tamor {

UnicastPacketDispatcherProxy::UnicastPacketDispatcherProxy(
    std::shared_ptr<UnicastPacketDispatcher> dispatcher, int32_t slot)
    : dispatcher_(std::move(dispatcher)), slot_(slot) {}

UnicastPacketDispatcherProxy::~UnicastPacketDispatcherProxy() {
    // The slot is stopped first. The dispatcher's destroy then does nothing while other clients
    // remain.
    if (!stopped_) {
        stopPacket();
    }
    dispatcher_->destroy();
}

int32_t UnicastPacketDispatcherProxy::stopPacket() {
    if (stopped_) {
        return ResultCode::kNotStarted;
    }
    // stopped_ is set before the call, so a second stop returns kNotStarted even when the first
    // one failed.
    stopped_ = true;
    return UnicastDispatcherRegistry::instance().stop(dispatcher_, slot_);
}

int32_t UnicastPacketDispatcherProxy::destroy() {
    dispatcher_->destroy();
    return 0;
}

std::string UnicastPacketDispatcherProxy::name() const {
    return dispatcher_->dispatcherName();
}

}  // namespace tamor
