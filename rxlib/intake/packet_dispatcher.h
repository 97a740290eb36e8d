#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "rxlib/analyser/packet_source.h"
#include "rxlib/utils/worker.h"

namespace tamor {

// An analyser's handle on the UDP dispatcher it receives from (stopPacket, then destroy), and
// the class-wide entry through which analysers obtain one.
//
// Unicast dispatchers are shared per (port, bind address) and kept in one process-wide list;
// multicast dispatchers belong to one analyser and run their loop on its worker. Requests,
// stops and destroys may come from any thread; the list is locked.
class PacketDispatcher : public DispatcherHandle {
  public:
    using Result = std::pair<int32_t, std::unique_ptr<PacketDispatcher>>;

    // Registers sourceAddress on the dispatcher of (port, bindAddress), making it when there is
    // none. (0, handle) or (code, null) when the source is refused. Failures to make the
    // dispatcher (worker, socket) are thrown.
    static Result requestUnicastPacket(int32_t kind, int32_t port,
                                       const std::optional<std::string>& bindAddress,
                                       const std::string& sourceAddress, WorkerHandle worker,
                                       PacketConsumer callback);
    // A dispatcher of its own for the analyser, its receive loop posted to worker; callback is
    // called on that worker. (0, handle); failures are thrown.
    static Result requestMulticastPacket(int32_t kind, int32_t port,
                                         const std::optional<std::string>& bindAddress,
                                         int32_t group, const std::string& groupAddress,
                                         WorkerHandle worker, PacketConsumer callback);

    // The analysers' DispatcherConnector, handed to them at start: unicast or multicast by the
    // request's connect type, (-1000, null) for any other.
    static std::pair<int32_t, std::unique_ptr<DispatcherHandle>> connect(
        const DispatcherRequest& request);
};

}  // namespace tamor
