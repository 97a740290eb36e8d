/*
 * Receives one analyser's multicast group on its own socket, with a trace id built from the port
 * and kind. It runs the base loop on the analyser's worker, traces every receive result and hands
 * each datagram straight to the callback. stopPacket and the destructor end the loop; destroy also
 * frees the receive area.
 */
#include "rxlib/intake/multicast_packet_dispatcher.h"

#include "rxlib/logging/logger.h"
#include "rxlib/trace/trace.h"

namespace tamor {

std::string MulticastPacketDispatcher::nameOf(int32_t kind, int32_t group) {
    // For a kind whose letter is X and group 3 this gives PD-MX-g3; the constructor's log tag
    // appends ":" and the port.
    return "PD-M" + std::string(1, traitsOf(kind).letter) + "-g" + std::to_string(group);
}

MulticastPacketDispatcher::MulticastPacketDispatcher(int32_t kind, int32_t port,
                                                     const std::optional<std::string>& bindAddress,
                                                     int32_t group, std::string groupAddress,
                                                     WorkerHandle worker, PacketConsumer callback)
    : BasePacketDispatcher(
          kind, std::move(worker),
          createPlatformSocket(kConnectTypeMulticast, port, bindAddress, groupAddress),
          nameOf(kind, group), nameOf(kind, group) + ":" + std::to_string(port),
          Trace::getTraceId(Trace::ClassId::MulticastPacketDispatcher, port, kind, 0)),
      groupAddress_(std::move(groupAddress)),
      callback_(std::move(callback)),
      port_(port),
      group_(group) {
    logger_.i("PacketDispatcher created.");
}

MulticastPacketDispatcher::~MulticastPacketDispatcher() {
    stopLoop();
}

void MulticastPacketDispatcher::startLoop() {
    postLoop(group_);
}

int32_t MulticastPacketDispatcher::stopPacket() {
    return stopLoop();
}

int32_t MulticastPacketDispatcher::destroy() {
    stopLoop();  // nothing when stopPacket ran: the loop must be gone before the area goes
    area_.release();
    return 0;
}

void MulticastPacketDispatcher::received(int32_t r, int64_t now) {
    Trace::record(now, traceId_, Trace::PACKET_RECEIVED, r, 0);
}

int32_t MulticastPacketDispatcher::deliver(int32_t r, int64_t now) {
    // The datagram is recorded in the area as r bytes, so the area advances by exactly r.
    callback_(area_.record(r, now));
    return r;
}

}  // namespace tamor
