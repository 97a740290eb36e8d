#include "rxlib/intake/multicast_packet_dispatcher.h"

#include "rxlib/logging/logger.h"
#include "rxlib/trace/trace.h"

namespace tamor {

std::string MulticastPacketDispatcher::nameOf(int32_t kind, int32_t group) {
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
    running_.store(true);
    worker_->post([this] { runLoop(); });
}

int32_t MulticastPacketDispatcher::stopPacket() {
    return stopLoop();
}

int32_t MulticastPacketDispatcher::destroy() {
    stopLoop();  // nothing when stopPacket ran: the loop must be gone before the area goes
    area_.release();
    return 0;
}

void MulticastPacketDispatcher::runLoop() {
    logger_.i("PacketDispatcher started runLoop.");
    Trace::onStartReceive(traceId_, group_);
    while (running_.load()) {
        const int32_t r = receive();
        const int64_t now = Trace::clockNs();
        Trace::record(now, traceId_, Trace::PACKET_RECEIVED, r, 0);
        if (r == SOCKET_CLOSED) {
            logger_.i("udp socket closed.");
            break;
        }
        if (r < 0) {
            logPlatformError();
            continue;
        }
        reportShortBuffer(!area_.hasArray());
        if (!area_.hasArray()) {
            continue;
        }
        callback_(area_.record(r, now));
        if (area_.advance(r)) {
            Trace::record(now, traceId_, Trace::PACKET_BUFFER_LOOPED, 0, 0);
        }
    }
    Trace::onStopReceive(traceId_);
    logger_.i("PacketDispatcher stopped runLoop.");
}

}  // namespace tamor
