/*
 * Finds or creates the shared dispatcher for a port and bind address, registers a source with it,
 * and removes the dispatcher from the list when its last client stops. Both request and stop run
 * under mutex_. A new dispatcher is therefore listed and its loop started before another request
 * can look for it.
 */
#include "rxlib/intake/unicast_dispatcher_registry.h"

#include <algorithm>

#include "rxlib/intake/unicast_packet_dispatcher.h"

namespace tamor {

UnicastDispatcherRegistry& UnicastDispatcherRegistry::instance() {
    static UnicastDispatcherRegistry registry;
    return registry;
}

std::pair<int32_t, std::shared_ptr<UnicastPacketDispatcher>> UnicastDispatcherRegistry::request(
    int32_t kind, int32_t port, const std::optional<std::string>& bindAddress,
    const std::string& sourceAddress, WorkerHandle worker, PacketConsumer callback) {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(dispatchers_.begin(), dispatchers_.end(),
                              [&](const auto& d) { return d->matches(port, bindAddress); });
    if (found != dispatchers_.end()) {
        const int32_t slot =
            (*found)->registerSource(sourceAddress, std::move(worker), std::move(callback));
        // If an existing dispatcher refuses the registration, the caller gets the code with null,
        // and the dispatcher stays listed for its other clients.
        return {slot, slot >= 0 ? *found : nullptr};
    }
    auto dispatcher = std::make_shared<UnicastPacketDispatcher>(kind, port, bindAddress);
    const int32_t slot =
        dispatcher->registerSource(sourceAddress, std::move(worker), std::move(callback));
    // A new dispatcher whose first registration failed is destroyed and never listed, so its
    // socket is freed.
    if (slot < 0) {
        dispatcher->destroy();
        return {slot, nullptr};
    }
    dispatchers_.reserve(10);
    dispatchers_.push_back(dispatcher);
    // The loop starts only once a client is registered and the dispatcher is listed.
    dispatcher->startLoop();
    return {slot, dispatcher};
}

int32_t UnicastDispatcherRegistry::stop(const std::shared_ptr<UnicastPacketDispatcher>& dispatcher,
                                        int32_t slot) {
    std::lock_guard lock(mutex_);
    const int32_t result = dispatcher->stopPacket(slot);
    // A dispatcher leaves the list when its last client has gone; that client's stopPacket has
    // already stopped the loop.
    if (dispatcher->clientCount() == 0) {
        std::erase(dispatchers_, dispatcher);
    }
    return result;
}

}  // namespace tamor
