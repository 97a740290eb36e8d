#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rxlib/analyser/packet_source.h"
#include "rxlib/utils/worker.h"

namespace tamor {

class UnicastPacketDispatcher;

// The process-wide list of unicast dispatchers, one per (port, bind address). A dispatcher
// leaves the list when its last client stops, after its socket has been freed, so a later
// request for the same port makes a new one that can bind it.
//
// mutex_ is held across each request and each stop (the socket close and the wait for the
// receive loop included); the loop never takes it.
class UnicastDispatcherRegistry {
  public:
    static UnicastDispatcherRegistry& instance();

    // (slot, dispatcher) or (code, null).
    std::pair<int32_t, std::shared_ptr<UnicastPacketDispatcher>> request(
        int32_t kind, int32_t port, const std::optional<std::string>& bindAddress,
        const std::string& sourceAddress, WorkerHandle worker, PacketConsumer callback);
    int32_t stop(const std::shared_ptr<UnicastPacketDispatcher>& dispatcher, int32_t slot);

  private:
    std::mutex mutex_;  // guards dispatchers_
    std::vector<std::shared_ptr<UnicastPacketDispatcher>> dispatchers_;
};

}  // namespace tamor
