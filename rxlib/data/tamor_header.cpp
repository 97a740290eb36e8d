#include "rxlib/data/tamor_header.h"

#include <algorithm>

#include "rxlib/data/buffer.h"

namespace tamor {

TamorHeaderRef TamorHeader::parse(const Buffer& packet) {
    if (packet.size < SIZE) {
        return nullptr;
    }
    // A producer's window that claims bytes outside its storage carries no header we can trust.
    if (packet.index < 0 || int64_t{packet.index} + SIZE > packet.capacity()) {
        return nullptr;
    }
    const uint8_t* p = packet.addressAt(0);
    if (!std::equal(MAGIC.begin(), MAGIC.end(), p)) {
        return nullptr;
    }
    auto h = std::make_shared<TamorHeader>();
    h->ver = packet.getByte(5);
    h->ptype = packet.getUByte(6);
    h->rc = packet.getByte(7);
    h->seq = packet.getIntBE(8);
    h->seqb = packet.getIntBE(12);
    h->fbs = packet.getUByte(16);
    h->pp = packet.getByte(17);
    h->tms = packet.getShortBE(18);
    h->spare = packet.getIntBE(20);
    h->padding = packet.getShortBE(24);
    h->pts = packet.getLongBE(32);
    h->dts = packet.getLongBE(40);
    h->cryptAlgo = packet.getByte(56);
    h->keyLength = packet.getByte(57);
    h->auth = packet.getByte(58);
    h->fullSeqNum = SequenceNumber::fromWire(h->rc, h->seq).full();
    h->seqNumBase = SequenceNumber::blockBase(h->rc, h->seq, h->seqb).full();
    return h;
}

}  // namespace tamor
