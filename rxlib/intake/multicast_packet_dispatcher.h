#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rxlib/analyser/packet_source.h"
#include "rxlib/intake/base_packet_dispatcher.h"
#include "rxlib/intake/packet_dispatcher.h"

namespace tamor {

// The receiver of one analyser's multicast group: its receive loop runs as one long job on the
// analyser's worker and calls the callback there for every datagram. Never shared.
//
// Threads: stopPacket and destroy run on the analyser's caller thread, never on its worker;
// stopPacket returns once the loop's job has returned, and nothing is called after that.
class MulticastPacketDispatcher final : public BasePacketDispatcher, public PacketDispatcher {
  public:
    // Throws TamorError with the platform's code when the socket cannot be made.
    MulticastPacketDispatcher(int32_t kind, int32_t port,
                              const std::optional<std::string>& bindAddress, int32_t group,
                              std::string groupAddress, WorkerHandle worker,
                              PacketConsumer callback);
    ~MulticastPacketDispatcher() override;

    static std::string nameOf(int32_t kind, int32_t group);

    // Posts the receive loop to the analyser's worker.
    void startLoop();
    int32_t stopPacket() override;
    // Releases the receive area (stopping the loop first if needed); the worker is the
    // analyser's and stays.
    int32_t destroy() override;
    std::string name() const override { return name_; }

  private:
    // Every receive result goes to the trace.
    void received(int32_t r, int64_t now) override;
    // Calls the callback inline.
    int32_t deliver(int32_t r, int64_t now) override;

    const std::string groupAddress_;
    const PacketConsumer callback_;
    const int32_t port_;
    const int32_t group_;
};

}  // namespace tamor
