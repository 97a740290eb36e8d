/*
 * Implements the shared unicast dispatcher. The registry creates it, registerSource gives each
 * source a client slot on the socket, and stopPacket and destroy tear it down. The base class's
 * receive loop calls deliver, afterDatagram and datagramsToAwait. deliver decodes the slot and
 * length packed into the socket's result, makes a record that shares the receive area's array, and
 * hands it to the client's worker through the client's wake gate. afterDatagram grows the area
 * after a registration has flagged it.
 */
#include "rxlib/intake/unicast_packet_dispatcher.h"
#include "rxlib/data/datagram_print.h"

#include <algorithm>
#include <climits>

#include "rxlib/data/result_code.h"
#include "rxlib/logging/logger.h"
#include "rxlib/trace/trace.h"
#include "rxlib/utils/utils.h"
#include "rxlib/utils/worker_utils.h"

namespace tamor {

std::string UnicastPacketDispatcher::nameOf(int32_t kind, int32_t port,
                                            const std::optional<std::string>& bindAddress) {
    // For example, with no bind address and port 5000 the name is "PD-U", then the kind's letter,
    // then "-any:5000".
    return "PD-U" + std::string(1, traitsOf(kind).letter) + "-" + bindAddress.value_or("any") +
           ":" + std::to_string(port);
}

UnicastPacketDispatcher::UnicastPacketDispatcher(int32_t kind, int32_t port,
                                                 std::optional<std::string> bindAddress)
    : UnicastPacketDispatcher(kind, port, bindAddress, nameOf(kind, port, bindAddress),
                              WorkerUtils::startTamorWorker(nameOf(kind, port, bindAddress))) {}

UnicastPacketDispatcher::UnicastPacketDispatcher(int32_t kind, int32_t port,
                                                 std::optional<std::string> bindAddress,
                                                 std::string name, WorkerHandle worker)
    : BasePacketDispatcher(
          kind, std::move(worker),
          createPlatformSocket(kConnectTypeUnicast, port, bindAddress, std::nullopt), name, name,
          Trace::getTraceId(Trace::ClassId::UnicastPacketDispatcher, port, kind, 0)),
      bindAddress_(std::move(bindAddress)),
      port_(port) {
    // The worker start completes only after the base class has created the socket.
    WorkerUtils::startTamorWorkerComplete(worker_);
    logger_.i("PacketDispatcher created.");
}

UnicastPacketDispatcher::~UnicastPacketDispatcher() {
    stopLoop();
    worker_->end();
}

int32_t UnicastPacketDispatcher::registerSource(const std::string& sourceAddress,
                                                WorkerHandle worker, PacketConsumer callback) {
    const int32_t slot = socket_->registerSource(sourceAddress);
    if (slot < 0) {
        logPlatformError();
        return slot;
    }
    // clients_ has MAX_CLIENTS entries, so a platform slot beyond it cannot be stored and yields
    // kInternal.
    if (slot >= MAX_CLIENTS) {
        return ResultCode::kInternal;
    }
    {
        std::lock_guard lock(clientsMutex_);
        if (clients_[slot] == nullptr) {
            auto client = std::make_shared<ClientInfo>();
            client->sourceAddress = sourceAddress;
            client->callback = std::move(callback);
            client->worker = std::move(worker);
            clients_[slot] = std::move(client);
            ++clientCount_;
            // Asks the receive loop, through afterDatagram, to grow the area for one more client.
            // The flag is atomic because the loop reads it on the worker thread.
            expandRequested_.store(true);
            return slot;
        }
    }
    // The platform reused a slot whose client never left: keep that client, refuse this one.
    logger_.w([&] { return "Source slot " + std::to_string(slot) + " is in use."; });
    socket_->unregisterSource(slot);
    return ResultCode::kInternal;
}

int32_t UnicastPacketDispatcher::stopPacket(int32_t slot) {
    // A socket that is already freed counts as a failure to unregister.
    const int32_t r = socket_ != nullptr ? socket_->unregisterSource(slot) : ResultCode::kInternal;
    bool last = false;
    {
        std::lock_guard lock(clientsMutex_);
        // The slot is emptied even when the platform refused to unregister it, so deliver posts
        // nothing more for it.
        if (slot >= 0 && slot < MAX_CLIENTS && clients_[slot] != nullptr) {
            clients_[slot].reset();
            --clientCount_;
            last = clientCount_ == 0;
        }
    }
    int32_t result = 0;
    // An unregister result that is negative or MAX_CLIENTS or above becomes kInternal. A value
    // from 1 to 127 is passed on as the code.
    if (r < 0 || r >= MAX_CLIENTS) {
        logPlatformError();
        result = ResultCode::kInternal;
    } else if (r != 0) {
        logPlatformError();
        result = r;
    }
    // Only the last client stops the loop. The loop's result is then combined with the unregister
    // result.
    return last ? Utils::decideResult(result, stopLoop()) : result;
}

void UnicastPacketDispatcher::startLoop() {
    postLoop(port_);
}

int32_t UnicastPacketDispatcher::destroy() {
    {
        std::lock_guard lock(clientsMutex_);
        // destroy does nothing while clients remain, and it runs at most once.
        if (clientCount_ > 0 || destroyed_) {
            return 0;
        }
        destroyed_ = true;
    }
    stopLoop();
    worker_->end();
    // The area is released only after the loop has stopped, so the loop no longer writes into it.
    area_.release();
    return 0;
}

int32_t UnicastPacketDispatcher::clientCount() const {
    std::lock_guard lock(clientsMutex_);
    return clientCount_;
}

int32_t UnicastPacketDispatcher::deliver(int32_t r, int64_t now) {
    // The slot is in bits 24 to 30 and the length in the low 24 bits. For example, 0x03000400
    // gives slot 3 and length 1024.
    const int32_t slot = (r >> 24) & 0x7F;
    const int32_t length = r & 0xFFFFFF;
    // The lock is held through handOff, so stopPacket cannot empty the slot while this datagram is
    // being posted.
    std::lock_guard lock(clientsMutex_);
    const std::shared_ptr<const ClientInfo>& client = clients_[slot];
    if (client == nullptr) {
        return -1;  // a source that left, or never registered
    }
    Trace::record(now, traceId_, Trace::PACKET_RECEIVED, length, slot);
    PacketDataInfo packet = area_.record(length, now);
    // Made once here for the analyser too.
    packet.print = length > 0 ? datagramPrint(packet.addressAt(0), length) : 0;
    TamorHeader header;
    // A datagram without a readable header counts as one that may end a frame.
    const bool mayEndFrame = !TamorHeader::read(packet, header) ||
                             client->frameEnd.mayEndFrame(header, header.fullSeqNum, packet.print);
    // Slot 2 followed by slot 2 stays 2, while slot 2 followed by slot 5 becomes kSeveralSlots.
    awaitedSlot_ = awaitedSlot_ == kNoSlot || awaitedSlot_ == slot ? slot : kSeveralSlots;
    awaitedPackets_ =
        mayEndFrame ? 0 : client->frameEnd.packetsToFrameEnd(header, header.fullSeqNum);
    client->wakeGate.handOff(*client->worker, mayEndFrame, now,
                             [client, packet = std::move(packet)] { client->callback(packet); });
    return length;
}

void UnicastPacketDispatcher::afterDatagram() {
    if (expandRequested_.exchange(false)) {
        // For example, 3 clients give 3 times the kind's base size. With no clients the factor is
        // 1.
        const int32_t size = baseBufferSize(kind_) * std::max(clientCount(), 1);
        // A failed grow is reported, and the area keeps its old size.
        reportShortBuffer(!area_.grow(size));
    }
}

int32_t UnicastPacketDispatcher::datagramsToAwait() {
    // Datagrams from several sources, or none since the last wait, mean no count. The slot resets
    // for the next wait.
    const int64_t packets = awaitedSlot_ >= 0 ? awaitedPackets_ : 0;
    awaitedSlot_ = kNoSlot;
    return static_cast<int32_t>(std::min<int64_t>(packets, INT32_MAX));
}

}  // namespace tamor
