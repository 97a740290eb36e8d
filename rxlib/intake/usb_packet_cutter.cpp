/*
 * Cuts the USB byte stream into packet pieces. put copies each chunk into the array, compacting
 * into a fresh array or dropping stale bytes when room runs out. update finds magics and hands on
 * finished packets, plus whole pieces of open ones. handOnPiece advances readPos_ and reads the
 * kind from each packet's first piece, and later pieces reuse it. searchFrom_ lets each search
 * resume where the last one stopped, and the kHoldBack bytes at the end wait while a magic may be
 * split across chunks.
 */
#include "rxlib/intake/usb_packet_cutter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tamor {

namespace {

// Offset in the header of the type byte that kindOf reads.
constexpr int32_t kTypeOffset = 6;
// Bytes at the end that may be the start of a magic still arriving.
constexpr int32_t kHoldBack = UsbPacketCutter::MAGIC_SIZE - 1;

}  // namespace

UsbPacketCutter::UsbPacketCutter(int32_t pieceLimit, Buffer array, Output& out, Clock clock)
    : pieceLimit_(pieceLimit),
      array_(std::move(array)),
      capacity_(array_.capacity()),
      out_(out),
      clock_(clock) {
    // A first piece of at least the header's size always contains the type byte.
    if (pieceLimit_ < TamorHeader::SIZE) {
        throw std::invalid_argument("USB piece limit smaller than a header");
    }
    if (capacity_ < minCapacity(pieceLimit_)) {
        throw std::invalid_argument("USB intake array smaller than a piece and a magic");
    }
}

void UsbPacketCutter::put(const uint8_t* data, int32_t length) {
    while (length > 0) {
        // Compacting gains room only when bytes at the start were handed on or dropped.
        if (room() < length && readPos_ > 0) {
            compact();
        }
        const int32_t n = std::min(length, room());
        // n is 0 only when the array is full of pending bytes from offset 0. After discardStale,
        // the next pass compacts the bytes it kept.
        if (n == 0) {
            discardStale();
            continue;
        }
        std::memcpy(bytes() + end_, data, static_cast<std::size_t>(n));
        end_ += n;
        data += n;
        length -= n;
        update();
    }
}

void UsbPacketCutter::update() {
    while (true) {
        if (state_ == State::Seeking) {
            const int32_t start = findMagic(searchFrom_);
            if (start < 0) {
                // No magic starts before the held-back tail, so the next search skips those bytes.
                // std::max keeps searchFrom_ from moving back.
                searchFrom_ = std::max(searchFrom_, end_ - kHoldBack);
                return;
            }
            // Bytes between the read position and the first magic belong to no packet.
            if (start > readPos_) {
                out_.dropped(Drop::BeforeMagic, start - readPos_);
            }
            readPos_ = start;
            state_ = State::AtHeader;
            searchFrom_ = start + MAGIC_SIZE;
        }
        // A second magic ends the packet at the read position.
        const int32_t next = findMagic(searchFrom_);
        if (next >= 0) {
            handOn(next);
            state_ = State::AtHeader;
            searchFrom_ = next + MAGIC_SIZE;
            continue;
        }
        searchFrom_ = std::max(searchFrom_, end_ - kHoldBack);
        // An open packet goes on only in full pieces that end before the held-back tail. With
        // piece limit 8, readPos_ 0 and end_ - kHoldBack at 17, the pieces [0,8) and [8,16) are
        // handed on and the byte at 16 waits.
        while (end_ - kHoldBack - readPos_ >= pieceLimit_) {
            handOnPiece(pieceLimit_);
        }
        return;
    }
}

int32_t UsbPacketCutter::findMagic(int32_t from) const {
    const uint8_t* base = bytes();
    const uint8_t* p = base + std::max(from, 0);
    // When fewer than MAGIC_SIZE bytes lie past the start position, the loop does not run and the
    // result is -1.
    const uint8_t* const last = base + end_ - MAGIC_SIZE;  // last possible start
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

void UsbPacketCutter::handOn(int32_t end) {
    // With piece limit 8, a packet of 20 bytes goes as 8, 8 and 4 bytes, and one of 16 bytes as 8
    // and 8.
    while (end - readPos_ >= pieceLimit_) {
        handOnPiece(pieceLimit_);
    }
    // A packet whose length is a multiple of the piece size leaves nothing: no empty piece, which
    // the analyser would count as a packet of its own.
    if (end > readPos_) {
        handOnPiece(end - readPos_);
    }
}

void UsbPacketCutter::handOnPiece(int32_t length) {
    const int32_t start = readPos_;
    readPos_ += length;
    // Only a packet's first piece reads the header. Continuing makes later pieces reuse
    // kindInProgress_.
    if (state_ == State::AtHeader) {
        state_ = State::Continuing;
        if (length < TamorHeader::SIZE) {
            // The kind is set to None so that the packet's later pieces are dropped as NoKind.
            kindInProgress_ = StreamKind::None;
            out_.dropped(Drop::ShortPacket, length);
            return;
        }
        kindInProgress_ = TamorHeader::kindOf(bytes()[start + kTypeOffset]);
    }
    if (kindInProgress_ == StreamKind::None) {
        out_.dropped(Drop::NoKind, length);
        return;
    }
    out_.piece(kindInProgress_, PacketDataInfo(Buffer(array_, start, length), clock_()));
}

void UsbPacketCutter::compact() {
    Buffer next = out_.freshArray();
    // Pieces handed on keep the old array. The cutter's capacity rules require the new array to be
    // at least as large.
    if (next.capacity() < capacity_) {
        throw std::length_error("USB intake array smaller than the first one");
    }
    const int32_t pending = end_ - readPos_;
    std::memcpy(next.storage().get(), bytes() + readPos_, static_cast<std::size_t>(pending));
    // searchFrom_ moves by the same offset as the bytes.
    searchFrom_ = std::max(searchFrom_ - readPos_, 0);
    end_ = pending;
    readPos_ = 0;
    array_ = std::move(next);
}

void UsbPacketCutter::discardStale() {
    // The last kHoldBack bytes are kept because they may begin a magic.
    const int32_t keepFrom = end_ - kHoldBack;
    out_.dropped(Drop::NoPacketStart, keepFrom - readPos_);
    readPos_ = keepFrom;
    searchFrom_ = std::max(searchFrom_, keepFrom);
    state_ = State::Seeking;
    kindInProgress_ = StreamKind::None;
}

}  // namespace tamor
