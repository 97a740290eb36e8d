/*
 * Implements the USB intake shell around UsbPacketCutter. create builds the named logger and the
 * receiver. The constructor gives the cutter its first array from pool_ and then reserves spare
 * arrays. putUsbData checks its arguments and hands each host chunk to the cutter. The cutter
 * calls back through freshArray for a new pool array, piece to route each cut piece to its kind's
 * consumer, and dropped to count and log discarded data. Once destroy has released the cutter,
 * putUsbData returns kNotStarted.
 */
#include "rxlib/intake/usb_packet_receiver.h"

#include <chrono>

#include "rxlib/data/packet_data_info.h"
#include "rxlib/data/result_code.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/utils/error_utils.h"

namespace tamor {

namespace {

// Time source handed to the cutter; steady_clock is monotonic, so readings never go backwards when
// the wall clock is changed.
int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::pair<int32_t, std::unique_ptr<UsbPacketReceiver>> UsbPacketReceiver::create(int32_t id) {
    // Any exception from the logger lookup or the array allocation becomes a result code, logged
    // through no logger, and the pointer is null.
    try {
        std::string name = "UPR:" + std::to_string(id);
        Logger& logger = Logging::instance().getLogger(name);
        auto receiver = std::make_unique<UsbPacketReceiver>(std::move(name), logger);
        logger.i("UsbPacketReceiver created.");
        return {0, std::move(receiver)};
    } catch (...) {
        return {ErrorUtils::handleError(std::current_exception(), nullptr), nullptr};
    }
}

// pool_.take runs in the initialiser list, which relies on pool_ being declared, and so
// constructed, before cutter_.
UsbPacketReceiver::UsbPacketReceiver(std::string name, Logger& logger)
    : name_(std::move(name)),
      logger_(logger),
      cutter_(PIECE_SIZE, pool_.take(BUFFER_SIZE), *this, &steadyNowNs) {
    // Mapped now, so that the host's data calls take arrays instead of mapping them.
    pool_.reserve(BUFFER_SIZE, kSpareArrays);
}

void UsbPacketReceiver::registerCallback(int32_t kind, PacketConsumer consumer) {
    // Kinds outside 1..3 are ignored, so slot 0 of the four-entry array always stays empty.
    if (kind >= 1 && kind <= 3) {
        consumers_[static_cast<std::size_t>(kind)] = std::move(consumer);
    }
}

int32_t UsbPacketReceiver::putUsbData(const uint8_t* data, int32_t length) {
    // A null pointer with length 0 passes this check and reaches the cutter as an empty put.
    if (length < 0 || (data == nullptr && length > 0)) {
        return ResultCode::kInvalidArgument;
    }
    if (cutter_.released()) {
        return ResultCode::kNotStarted;
    }
    cutter_.put(data, length);
    return 0;
}

int32_t UsbPacketReceiver::destroy() {
    cutter_.release();
    logger_.i("UsbPacketReceiver destroyed.");
    return 0;
}

Buffer UsbPacketReceiver::freshArray() {
    return pool_.take(BUFFER_SIZE);
}

void UsbPacketReceiver::piece(StreamKind kind, const PacketDataInfo& packet) {
    const auto& consumer = consumers_[static_cast<std::size_t>(kind)];
    // A kind with no registered consumer drops its piece without a count or log.
    if (consumer) {
        consumer(packet);
    }
}

void UsbPacketReceiver::dropped(UsbPacketCutter::Drop reason, int32_t bytes) {
    switch (reason) {
        case UsbPacketCutter::Drop::NoPacketStart: {
            const bool first = discardedBytes_ == 0;
            discardedBytes_ += bytes;
            // Only the first drop of this sort is logged, with that drop's byte count; later ones
            // only add to discardedBytes_.
            if (first) {
                logger_.w([&] {
                    return "USB data without a packet start dropped. (bytes=" +
                           std::to_string(bytes) + ")";
                });
            }
            break;
        }
        case UsbPacketCutter::Drop::ShortPacket:
            // Likewise only the first short packet is logged; every one is counted.
            if (++shortPackets_ == 1) {
                logger_.w([&] {
                    return "USB packet shorter than its header dropped. (size=" +
                           std::to_string(bytes) + ")";
                });
            }
            break;
        // These two reasons are neither counted nor logged.
        case UsbPacketCutter::Drop::BeforeMagic:  // bytes of no packet
        case UsbPacketCutter::Drop::NoKind:       // the type names no consumer
            break;
    }
}

}  // namespace tamor
