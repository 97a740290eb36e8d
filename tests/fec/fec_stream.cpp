/*
 * Builds synthetic FEC streams and turns their packets into receiver input. addFrame fills a frame
 * with frameByte's pattern, records it, pads it to whole units and Reed-Solomon encodes it block
 * by block, emitting one WirePacket per unit with consecutive sequence numbers and the block's
 * base. printOf and toPacketData rebuild what the analyser would hand on: a print over a header
 * image plus payload, and a PacketDataInfo over a copy of the payload.
 */
#include "tests/fec/fec_stream.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "rxlib/data/datagram_print.h"
#include "rxlib/data/sequence_number.h"
#include "streamrecv_pf/streamrecv_pf.h"

namespace tamor::fectest {

uint8_t frameByte(int64_t pts, int64_t offset) {
    // Without the (offset >> 8) term, offsets 256 apart would give the same byte, since 7 * 256
    // wraps to 0; pts 1 gives 131 at offset 0 and 134 at offset 256.
    return static_cast<uint8_t>((pts * 131 + offset * 7 + (offset >> 8) * 3) & 0xFF);
}

FecStreamBuilder::FecStreamBuilder(StreamShape shape)
    : shape_(shape), unit_(shape.auth ? 1376 : 1408), nextSeq_(shape.firstSeq) {}

void FecStreamBuilder::addFrames(int32_t count, int32_t units) {
    for (int32_t i = 0; i < count; ++i) {
        // Uses nextPts_, which addFrame advances, so pts continue after whatever frame was added
        // last.
        addFrame(nextPts_, units * unit_);
    }
}

void FecStreamBuilder::addFrame(int64_t pts, int32_t length) {
    nextPts_ = pts + 1;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) {
        bytes[i] = frameByte(pts, i);
    }
    // Stored before padding, so frames_ holds the exact bytes a receiver must deliver; a repeated
    // pts overwrites.
    frames_[pts] = bytes;
    // Ceiling division: length 3000 with unit 1408 gives tms 3 and padding 1224.
    const int32_t tms = (length + unit_ - 1) / unit_;
    const int32_t padding = tms * unit_ - length;
    bytes.resize(static_cast<size_t>(tms) * unit_, 0xEE);  // the camera's filler

    const int32_t media = shape_.fbs - shape_.pp;
    // With tms 20, fbs 10 and pp 2, media is 8, so blocks carry 8, 8 and 4 units, each followed by
    // 2 parity packets.
    for (int32_t first = 0; first < tms; first += media) {
        const int32_t k = std::min(media, tms - first);
        const int32_t fbs = k + shape_.pp;
        std::vector<uint8_t> window(static_cast<size_t>(fbs) * unit_);
        std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(first) * unit_,
                    static_cast<size_t>(k) * unit_, window.begin());
        if (pf_rs_encode(k, shape_.pp, window.data(), static_cast<int32_t>(window.size())) != 0) {
            throw std::runtime_error("pf_rs_encode failed");
        }
        // Every packet of the block carries this first number as seqb.
        const int64_t base = nextSeq_;
        for (int32_t pos = 0; pos < fbs; ++pos) {
            const int64_t full = nextSeq_++;
            auto h = std::make_shared<TamorHeader>();
            h->ver = 1;
            h->ptype = pos < k ? shape_.ptype : TamorHeader::PTYPE_PARITY;
            // Full 2^31 + 5 gives rc 1 and seq 5, so a firstSeq just below 2^31 crosses the
            // rollover.
            h->rc = static_cast<int8_t>(full >> 31);
            h->seq = static_cast<int32_t>(full & 0x7FFFFFFF);
            h->seqb = static_cast<int32_t>(base & 0x7FFFFFFF);
            h->fbs = fbs;
            h->pp = shape_.pp;
            h->tms = tms;
            h->padding = padding;
            h->pts = pts;
            h->dts = pts;
            h->auth = shape_.auth ? 1 : 0;
            // Derived from the wire fields through SequenceNumber, as the receiver would derive
            // them.
            h->fullSeqNum = SequenceNumber::fromWire(h->rc, h->seq);
            h->seqNumBase = SequenceNumber::blockBase(h->rc, h->seq, h->seqb);
            WirePacket packet;
            packet.header = h;
            packet.payload.assign(window.begin() + static_cast<ptrdiff_t>(pos) * unit_,
                                  window.begin() + static_cast<ptrdiff_t>(pos + 1) * unit_);
            packets_.push_back(std::move(packet));
        }
    }
}

uint64_t printOf(const WirePacket& packet) {
    // As the analyser makes it of the datagram: the header's number and pts, then the payload.
    std::vector<uint8_t> wire(TamorHeader::SIZE, 0);
    const TamorHeader& h = *packet.header;
    for (int i = 0; i < 4; ++i) {
        wire[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(h.seq >> (24 - 8 * i));
    }
    for (int i = 0; i < 8; ++i) {
        wire[static_cast<size_t>(32 + i)] = static_cast<uint8_t>(h.pts >> (56 - 8 * i));
        wire[static_cast<size_t>(40 + i)] = static_cast<uint8_t>(h.dts >> (56 - 8 * i));
    }
    wire.insert(wire.end(), packet.payload.begin(), packet.payload.end());
    return datagramPrint(wire.data(), static_cast<int32_t>(wire.size()));
}

PacketDataInfo toPacketData(const WirePacket& packet, int64_t packetIndex) {
    const auto size = static_cast<int32_t>(packet.payload.size());
    // At least one byte is allocated so an empty payload still gets storage; the buffer's data
    // size stays the payload size.
    Buffer::Storage storage(new uint8_t[std::max<size_t>(packet.payload.size(), 1)]);
    std::copy(packet.payload.begin(), packet.payload.end(), storage.get());
    PacketDataInfo info(Buffer(storage, std::max(size, 1), 0, size), packetIndex * 1000);
    info.header = packet.header;
    info.seqNum = packet.header->fullSeqNum;
    info.packetIndex = packetIndex;
    info.print = printOf(packet);
    return info;
}

}  // namespace tamor::fectest
