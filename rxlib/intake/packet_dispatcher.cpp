/*
 * Builds the dispatcher handles analysers receive from. Unicast requests go through the
 * process-wide registry and are wrapped in a proxy that carries the registry slot. Multicast
 * requests get a dispatcher of their own whose loop is started at once. connect chooses between
 * the two by the request's connect type.
 */
#include "rxlib/intake/packet_dispatcher.h"

#include "rxlib/data/result_code.h"
#include "rxlib/intake/multicast_packet_dispatcher.h"
#include "rxlib/intake/unicast_dispatcher_registry.h"
#include "rxlib/intake/unicast_packet_dispatcher_proxy.h"

namespace tamor {

PacketDispatcher::Result PacketDispatcher::requestUnicastPacket(
    int32_t kind, int32_t port, const std::optional<std::string>& bindAddress,
    const std::string& sourceAddress, WorkerHandle worker, PacketConsumer callback) {
    auto [slot, dispatcher] = UnicastDispatcherRegistry::instance().request(
        kind, port, bindAddress, sourceAddress, std::move(worker), std::move(callback));
    // With no dispatcher, slot carries the refusal code, which the caller gets with a null handle.
    if (dispatcher == nullptr) {
        return {slot, nullptr};
    }
    return {0, std::make_unique<UnicastPacketDispatcherProxy>(std::move(dispatcher), slot)};
}

PacketDispatcher::Result PacketDispatcher::requestMulticastPacket(
    int32_t kind, int32_t port, const std::optional<std::string>& bindAddress, int32_t group,
    const std::string& groupAddress, WorkerHandle worker, PacketConsumer callback) {
    auto dispatcher = std::make_unique<MulticastPacketDispatcher>(
        kind, port, bindAddress, group, groupAddress, std::move(worker), std::move(callback));
    // The loop is posted before the handle is returned, so the callback may already run on the
    // worker by then.
    dispatcher->startLoop();
    return {0, std::move(dispatcher)};
}

std::pair<int32_t, std::unique_ptr<DispatcherHandle>> PacketDispatcher::connect(
    const DispatcherRequest& r) {
    // Any connect type other than 1 (unicast) or 2 (multicast) keeps this internal-error result
    // with no handle.
    Result result{ResultCode::kInternal, nullptr};
    if (r.connectType == 1) {
        result =
            requestUnicastPacket(r.kind, r.port, r.bindAddress, r.address, r.worker, r.callback);
    } else if (r.connectType == 2) {
        result = requestMulticastPacket(r.kind, r.port, r.bindAddress, r.group, r.address, r.worker,
                                        r.callback);
    }
    return {result.first, std::move(result.second)};
}

void PacketDispatcher::installConnector() {
    dispatcherConnector = &PacketDispatcher::connect;
}

}  // namespace tamor
