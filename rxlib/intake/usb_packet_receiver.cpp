#include "rxlib/intake/usb_packet_receiver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "rxlib/data/packet_data_info.h"
#include "rxlib/data/result_code.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/utils/error_utils.h"

namespace tamor {

namespace {

constexpr int32_t kTypeOffset = 6;
// Bytes at the end that may be the start of a magic still arriving.
constexpr int32_t kHoldBack = UsbPacketReceiver::MAGIC_SIZE - 1;

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::pair<int32_t, std::unique_ptr<UsbPacketReceiver>> UsbPacketReceiver::create(int32_t id) {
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

UsbPacketReceiver::UsbPacketReceiver(std::string name, Logger& logger)
    : name_(std::move(name)), logger_(logger), array_(pool_.take(BUFFER_SIZE)) {}

void UsbPacketReceiver::registerCallback(int32_t kind, PacketConsumer consumer) {
    if (kind >= 1 && kind <= 3) {
        consumers_[static_cast<std::size_t>(kind)] = std::move(consumer);
    }
}

int32_t UsbPacketReceiver::putUsbData(const uint8_t* data, int32_t length) {
    if (length < 0 || (data == nullptr && length > 0)) {
        return ResultCode::kInvalidArgument;
    }
    if (bytes() == nullptr) {
        return ResultCode::kNotStarted;
    }
    while (length > 0) {
        if (getLeftSize() < length && readPos_ > 0) {
            compact();
        }
        const int32_t n = std::min(length, getLeftSize());
        if (n == 0) {
            discardStale();
            continue;
        }
        std::memcpy(bytes() + offset_, data, static_cast<std::size_t>(n));
        offset_ += n;
        data += n;
        length -= n;
        update();
    }
    return 0;
}

int32_t UsbPacketReceiver::destroy() {
    array_.destroy();
    logger_.i("UsbPacketReceiver destroyed.");
    return 0;
}

void UsbPacketReceiver::update() {
    while (true) {
        if (state_ == State::Seeking) {
            const int32_t start = findMagic(searchFrom_);
            if (start < 0) {
                searchFrom_ = std::max(searchFrom_, offset_ - kHoldBack);
                return;
            }
            readPos_ = start;  // bytes before the first magic belong to no packet
            state_ = State::AtHeader;
            searchFrom_ = start + MAGIC_SIZE;
        }
        const int32_t next = findMagic(searchFrom_);
        if (next >= 0) {
            handOn(next);
            state_ = State::AtHeader;
            searchFrom_ = next + MAGIC_SIZE;
            continue;
        }
        searchFrom_ = std::max(searchFrom_, offset_ - kHoldBack);
        while (offset_ - kHoldBack - readPos_ >= PIECE_SIZE) {
            handOnPiece(PIECE_SIZE);
        }
        return;
    }
}

int32_t UsbPacketReceiver::findMagic(int32_t from) const {
    const uint8_t* base = bytes();
    const uint8_t* p = base + std::max(from, 0);
    const uint8_t* const last = base + offset_ - MAGIC_SIZE;  // last possible start
    while (p <= last) {
        p = static_cast<const uint8_t*>(
            std::memchr(p, TamorHeader::MAGIC[0], static_cast<std::size_t>(last - p + 1)));
        if (p == nullptr) {
            return -1;
        }
        if (std::memcmp(p, TamorHeader::MAGIC.data(), TamorHeader::MAGIC.size()) == 0) {
            return static_cast<int32_t>(p - base);
        }
        ++p;
    }
    return -1;
}

void UsbPacketReceiver::handOn(int32_t end) {
    while (end - readPos_ >= PIECE_SIZE) {
        handOnPiece(PIECE_SIZE);
    }
    // A packet whose length is a multiple of the piece size leaves nothing: no empty piece, which
    // the analyser would count as a packet of its own.
    if (end > readPos_) {
        handOnPiece(end - readPos_);
    }
}

void UsbPacketReceiver::handOnPiece(int32_t length) {
    PacketDataInfo piece(Buffer(array_, readPos_, length), steadyNowNs());
    readPos_ += length;
    if (state_ == State::AtHeader) {
        state_ = State::Continuing;
        if (length < TamorHeader::SIZE) {
            kindInProgress_ = StreamKind::None;
            if (++shortPackets_ == 1) {
                logger_.w([&] {
                    return "USB packet shorter than its header dropped. (size=" +
                           std::to_string(length) + ")";
                });
            }
            return;
        }
        kindInProgress_ = TamorHeader::kindOf(piece.getUByte(kTypeOffset));
    }
    const auto kind = static_cast<std::size_t>(kindInProgress_);
    if (kind != 0 && consumers_[kind]) {
        consumers_[kind](piece);
    }
}

void UsbPacketReceiver::compact() {
    Buffer next = pool_.take(BUFFER_SIZE);
    const int32_t pending = offset_ - readPos_;
    std::memcpy(next.storage().get(), bytes() + readPos_, static_cast<std::size_t>(pending));
    searchFrom_ = std::max(searchFrom_ - readPos_, 0);
    offset_ = pending;
    readPos_ = 0;
    array_ = std::move(next);
}

void UsbPacketReceiver::discardStale() {
    const int32_t keepFrom = offset_ - kHoldBack;
    const int64_t dropped = keepFrom - readPos_;
    const bool first = discardedBytes_ == 0;
    discardedBytes_ += dropped;
    if (first) {
        logger_.w([&] {
            return "USB data without a packet start dropped. (bytes=" + std::to_string(dropped) +
                   ")";
        });
    }
    readPos_ = keepFrom;
    searchFrom_ = std::max(searchFrom_, keepFrom);
    state_ = State::Seeking;
    kindInProgress_ = StreamKind::None;
}

}  // namespace tamor
