#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "rxlib/data/packet_data_info.h"
#include "rxlib/utils/worker.h"

namespace tamor {

// Takes one packet from a packet source.
using PacketConsumer = std::function<void(const PacketDataInfo& packet)>;

// The analyser's handle on the UDP dispatcher it is attached to.
class DispatcherHandle {
  public:
    virtual ~DispatcherHandle() = default;
    // Detaches the analyser's source. Once it returns the dispatcher posts nothing more for it.
    virtual int32_t stopPacket() = 0;
    // Releases the handle's share of the dispatcher (after stopPacket).
    virtual int32_t destroy() = 0;
    virtual std::string name() const = 0;
};

// What an analyser asks of the UDP side when it starts.
struct DispatcherRequest {
    int32_t connectType = 0;  // 1 unicast, 2 multicast
    int32_t kind = 0;
    int32_t port = 0;
    std::optional<std::string> bindAddress;
    int32_t group = 0;
    std::string address;  // unicast source address or multicast group address
    // The analyser's worker: a unicast dispatcher posts each datagram to it as a job calling
    // `callback`; a multicast dispatcher runs its receive loop on it and calls `callback`
    // inline. The callback must run on this worker.
    WorkerHandle worker;
    PacketConsumer callback;
};

// How an analyser obtains its dispatcher: (0, handle), or (code, null) when the request was
// refused. Failures may also be thrown; the analyser turns them into a code. In the library it
// is the class-wide PacketDispatcher::connect.
using DispatcherConnector = std::function<std::pair<int32_t, std::unique_ptr<DispatcherHandle>>(
    const DispatcherRequest& request)>;

// The stream's USB intake as the analyser sees it: names the consumer of one stream kind.
using UsbRegistration = std::function<void(int32_t kind, PacketConsumer consumer)>;

// Where an analyser takes its packets from, handed in by the receiver at every start.
struct PacketSources {
    DispatcherConnector udp;  // asked for a dispatcher by a UDP start; none refuses with -1000
    UsbRegistration usb;      // told the consumer by a USB start; may be empty
};

}  // namespace tamor
