/*
 * Models one IN pipe with two queues of units: scripted_ is always drained before units_. A unit
 * is a transmission of segments, or a stall, silence or unplug marker. read() moves the front
 * unit's bytes into a transfer under the packet rules, and pos keeps its place across transfers. A
 * gap holds a unit back until the clock reaches readyMs, stamped when the unit is first offered.
 * halted_ fails every transfer until clearHalt() or clear().
 */
#include "testpeers/fake_libusb/in_pipe.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstring>

namespace tamor::fakeusb {

// The unit's length is the sum of its segment sizes, e.g. a 12-byte header and a 500-byte payload
// give one 512-byte transmission.
void InPipe::pushData(std::vector<camsim::SharedBytes> segments) {
    Unit u;
    for (const auto& s : segments) {
        u.length += s.size();
    }
    u.segments = std::move(segments);
    units_.push_back(std::move(u));
}

void InPipe::pushStray(camsim::SharedBytes container, uint64_t gapMs) {
    Unit u;
    u.length = container.size();
    u.segments = {std::move(container)};
    u.stray = true;
    u.gapMs = gapMs;
    units_.push_back(std::move(u));
}

// readyMs stays 0 until read() first offers the unit, so this is 0 both for a unit without a gap
// and for a gapped unit that has not yet been offered.
uint64_t InPipe::waitingUntilMs() const {
    const std::deque<Unit>& units = scripted_.empty() ? units_ : scripted_;
    return units.empty() ? 0 : units.front().readyMs;
}

// Only the device's own queue is counted; scripted units are never strays.
int InPipe::straysPending() const {
    int n = 0;
    for (const Unit& u : units_) {
        n += u.stray ? 1 : 0;
    }
    return n;
}

void InPipe::pushStall() {
    // Marker units carry no bytes. A silence is never popped by read(), so it holds back
    // everything queued behind it until clear().
    units_.push_back(Unit{Unit::Kind::Stall, {}, 0, 0, 0});
}
void InPipe::pushSilence() {
    units_.push_back(Unit{Unit::Kind::Silence, {}, 0, 0, 0});
}
void InPipe::pushUnplug() {
    units_.push_back(Unit{Unit::Kind::Unplug, {}, 0, 0, 0});
}

void InPipe::pushScripted(camsim::SharedBytes bytes, int status, uint64_t gapMs,
                          bool unterminated) {
    Unit u;
    u.length = bytes.size();
    u.segments = {std::move(bytes)};
    u.status = status;
    u.gapMs = gapMs;
    u.unterminated = unterminated;
    scripted_.push_back(std::move(u));
}

// The stray count is kept; only queued units and the halt are dropped.
void InPipe::clear() {
    units_.clear();
    scripted_.clear();
    halted_ = false;
}

// Uses pos to skip the segments and bytes already delivered, then copies n bytes and advances pos;
// a null dst discards them. E.g. segments of 12 and 500 bytes, pos 10, n 4: two bytes come from
// the first segment and two from the second, leaving pos at 14.
void InPipe::copyOut(Unit& u, uint8_t* dst, std::size_t n) {
    std::size_t skip = u.pos;
    for (const auto& seg : u.segments) {
        if (n == 0) {
            break;
        }
        if (skip >= seg.size()) {
            skip -= seg.size();
            continue;
        }
        const std::size_t take = std::min(n, seg.size() - skip);
        if (dst != nullptr) {
            std::memcpy(dst, seg.data() + skip, take);
            dst += take;
        }
        u.pos += take;
        n -= take;
        skip = 0;
    }
}

// Only a completed-status data unit can run on, and only if it has no gap or its stamped time has
// come. A gapped unit not yet offered has readyMs 0 and so ends the open transfer instead.
bool InPipe::readyToRunOn(uint64_t nowMs) const {
    const std::deque<Unit>& units = scripted_.empty() ? units_ : scripted_;
    if (halted_ || units.empty()) {
        return false;
    }
    const Unit& u = units.front();
    // A transmission after a silence would find the transfer still waiting; the stand-in ends
    // the transfer with what it holds instead.
    return u.kind == Unit::Kind::Data && u.status == LIBUSB_TRANSFER_COMPLETED &&
           (u.gapMs == 0 || (u.readyMs != 0 && nowMs >= u.readyMs));
}

// Returns the default NotReady outcome when the transfer must keep waiting; a Done outcome means
// the unit or units it consumed are already updated or popped.
InOutcome InPipe::read(uint8_t* dst, std::size_t capacity, bool& unplug, uint64_t nowMs) {
    unplug = false;
    // A halted pipe fails each transfer with a stall, delivering nothing and consuming nothing.
    if (halted_) {
        return {InOutcome::Kind::Done, LIBUSB_TRANSFER_STALL, 0};
    }
    std::deque<Unit>& units = scripted_.empty() ? units_ : scripted_;
    if (units.empty()) {
        return {};
    }
    Unit& u = units.front();
    // The first offer stamps readyMs; e.g. gapMs 50 first offered at 100 is ready from 150, and
    // every read before that is NotReady.
    if (u.gapMs > 0) {
        if (u.readyMs == 0) {
            u.readyMs = nowMs + u.gapMs;
        }
        if (nowMs < u.readyMs) {
            return {};
        }
    }
    // A scripted failure is the whole outcome of one transfer: up to capacity of its bytes are
    // copied and the unit is popped even if bytes remain. A STALL status also halts the pipe.
    if (u.status != LIBUSB_TRANSFER_COMPLETED) {
        const std::size_t n = std::min(capacity, u.length);
        copyOut(u, dst, n);
        const int status = u.status;
        units.pop_front();
        if (status == LIBUSB_TRANSFER_STALL) {
            halted_ = true;
        }
        return {InOutcome::Kind::Done, status, n};
    }
    switch (u.kind) {
        case Unit::Kind::Silence:
            return {};
        case Unit::Kind::Stall:
            units.pop_front();
            halted_ = true;
            return {InOutcome::Kind::Done, LIBUSB_TRANSFER_STALL, 0};
        // Clears the selected queue and tells the caller, which marks the function unplugged.
        case Unit::Kind::Unplug:
            units.clear();
            unplug = true;
            return {InOutcome::Kind::Done, LIBUSB_TRANSFER_NO_DEVICE, 0};
        case Unit::Kind::Data:
            break;
    }
    // Whatever is left of the transmission fits. With 512-byte packets, a 1024-byte unit read into
    // a 1024-byte buffer is delivered but not popped. The next read finds left 0, pops it, and
    // completes with length 0: its zero-length packet.
    const std::size_t left = u.length - u.pos;
    if (left <= capacity) {
        copyOut(u, dst, left);
        // The transmission ends inside this transfer, unless it ended on a packet boundary that
        // exactly fills the buffer: its zero-length packet then ends the next transfer.
        const bool onPacketBoundary = left > 0 && u.length % packetSize_ == 0;
        // The boundary test uses the unit's full length, since the last packet is full exactly
        // when the whole transmission is a multiple of the packet size.
        const bool runsOn = onPacketBoundary && u.unterminated;
        if (!onPacketBoundary || left < capacity || runsOn) {
            straysSent_ += u.stray ? 1 : 0;
            units.pop_front();
        }
        // Without that zero-length packet nothing ends the transfer: the device's next
        // transmission, when it is ready, goes on filling it from its first packet.
        if (runsOn && left < capacity && readyToRunOn(nowMs)) {
            // The recursion fills the rest of the buffer from the next unit. The result takes that
            // unit's status and the sum of both lengths, and an unplug it meets reaches the caller
            // through the same flag.
            const InOutcome next = read(dst + left, capacity - left, unplug, nowMs);
            return {InOutcome::Kind::Done, next.status, left + next.length};
        }
        return {InOutcome::Kind::Done, LIBUSB_TRANSFER_COMPLETED, left};
    }
    // The rest does not fit: whole packets fill what they can. E.g. 512-byte packets, capacity
    // 1000, 2000 left: 512 bytes are copied, the next packet's first 488 fill the buffer, its last
    // 24 are dropped, and the transfer overflows.
    const std::size_t whole = capacity / packetSize_ * packetSize_;
    copyOut(u, dst, whole);
    if (whole == capacity) {
        return {InOutcome::Kind::Done, LIBUSB_TRANSFER_COMPLETED, whole};
    }
    // The next packet does not fit the rest of the buffer: what fits is delivered, the rest of
    // that packet is lost.
    const std::size_t room = capacity - whole;
    const std::size_t packet = std::min(packetSize_, u.length - u.pos);
    copyOut(u, dst + whole, room);
    copyOut(u, nullptr, packet - room);
    // The unit is popped only if the overflowing packet was its short last one. A full last packet
    // leaves pos at length, so its zero-length packet still ends the next transfer.
    if (u.pos == u.length && packet < packetSize_) {
        units.pop_front();
    }
    return {InOutcome::Kind::Done, LIBUSB_TRANSFER_OVERFLOW, capacity};
}

}  // namespace tamor::fakeusb
