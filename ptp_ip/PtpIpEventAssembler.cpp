/*
 * Turns the event connection's byte stream into packets in two phases: an 8-byte header read into
 * head_, then a body sized from the header's length and read in chunks of at most kReadChunk. The
 * caller reads into readSpan() and passes the count to consume(), which returns More until a
 * packet is whole; complete() then decodes the code and parameters into packet_.
 */
#include "ptp_ip/PtpIpEventAssembler.h"

#include <algorithm>

#include "ptp_ip/PtpIpPacket.h"

namespace ptpip {

EventAssembler::Span EventAssembler::readSpan() {
    if (!inBody_)
        return {head_ + headFill_, kHeaderSize - headFill_};
    return {body_.data() + bodyFill_, std::min(kReadChunk, body_.size() - bodyFill_)};
}

EventAssembler::Outcome EventAssembler::consume(size_t n) {
    if (!inBody_) {
        headFill_ += n;
        if (headFill_ < kHeaderSize)
            return Outcome::More;
        headFill_ = 0;
        PacketHeader h = readHeader(head_);
        length_ = h.length;
        type_ = h.type;
        // After a drop, headFill_ is already 0 and inBody_ still false, so the next 8 bytes are
        // read as a new header; a declared length of 4 or of 2 MiB both land here.
        if (h.length < kHeaderSize || h.length > kMaxEventPacket)
            return Outcome::HeaderDropped;
        body_.assign(h.length - kHeaderSize, 0);
        bodyFill_ = 0;
        if (body_.empty())
            return complete();
        inBody_ = true;
        return Outcome::More;
    }
    bodyFill_ += n;
    if (bodyFill_ < body_.size())
        return Outcome::More;
    inBody_ = false;
    return complete();
}

EventAssembler::Outcome EventAssembler::complete() {
    packet_ = EventPacket{};
    packet_.type = type_;
    if (type_ == kProbeRequest || type_ == kProbeResponse)
        return Outcome::Packet;
    if (length_ < minimumPacketLength(kEvent))
        return Outcome::ShortDropped;
    packet_.code = readLe16(body_.data());
    // Parameters start at offset 14 of the packet, 6 into the body.
    uint32_t count = length_ >= 14 ? std::min<uint32_t>((length_ - 14) / 4, 3) : 0;
    for (uint32_t i = 0; i < count; ++i)
        packet_.params[i] = readLe32(body_.data() + 6 + 4 * i);
    packet_.paramCount = int(count);
    return Outcome::Packet;
}

}  // namespace ptpip
