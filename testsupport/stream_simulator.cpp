/*
 * Turns frames into the datagrams a camera would send. sendFrame records the frame and cuts it one
 * of two ways, depending on sendsFec. With FEC it makes blocks of equal units followed by
 * Reed-Solomon parity. Without FEC it makes one headed datagram followed by header-less
 * continuations. Each datagram passes through packet, which seals the payload with the cipher
 * built from the config, applies the header hook and prepends the encoded header. nextSeq_
 * advances by each frame's datagram count, and frames_ keeps every SentFrame for tests to compare.
 */
#include "testsupport/stream_simulator.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "streamrecv_pf/streamrecv_pf.h"

namespace tamor::sim {

namespace {

StreamConfig checked(StreamConfig c) {
    // The block size must fit the one-byte fbs field written in cutWithFec.
    if (c.fecMediaPerBlock < 0 || c.fecParity < 0 || c.fecParity > 127 ||
        c.fecMediaPerBlock + c.fecParity > 255) {
        throw std::invalid_argument("StreamSimulator: FEC block sizes out of range");
    }
    if (!c.usesFec() && c.fecParity != 0) {
        throw std::invalid_argument("StreamSimulator: parity without FEC blocks");
    }
    const int32_t tag = c.authenticated() ? kTagSize : 0;
    // The header, the tag and at least one payload byte must fit, or cutWithoutFec's unsigned
    // first capacity would be zero or wrap.
    if (c.noFecDatagramSize <= static_cast<int32_t>(kHeaderSize) + tag) {
        throw std::invalid_argument("StreamSimulator: noFecDatagramSize leaves no payload");
    }
    if (c.firstSeq < 0) {
        throw std::invalid_argument("StreamSimulator: negative firstSeq");
    }
    return c;
}

}  // namespace

// cipher_ and nextSeq_ read the checked copy in config_, not the moved-from argument.
StreamSimulator::StreamSimulator(StreamConfig config)
    : config_(checked(std::move(config))),
      cipher_(config_.cryptAlgo, config_.key, config_.iv, config_.authKey),
      nextSeq_(config_.firstSeq) {}

std::vector<Datagram> StreamSimulator::sendFrame(std::span<const uint8_t> data, int64_t pts,
                                                 int64_t dts) {
    SentFrame frame;
    // The index is the number of frames sent before, so the first frame is 0.
    frame.index = static_cast<int64_t>(frames_.size());
    frame.data.assign(data.begin(), data.end());
    frame.pts = pts;
    frame.dts = dts;
    frame.firstSeq = nextSeq_;
    std::vector<Datagram> out;
    if (sendsFec()) {
        cutWithFec(frame, out);
    } else {
        cutWithoutFec(frame, out);
    }
    // The next frame starts right after this one's last datagram, parity included, which keeps
    // sequence numbers consecutive across frames.
    frame.packetCount = static_cast<int32_t>(out.size());
    nextSeq_ += frame.packetCount;
    frames_.push_back(std::move(frame));
    return out;
}

HeaderFields StreamSimulator::baseHeader(const SentFrame& frame) const {
    HeaderFields h;
    h.ver = config_.version;
    h.ptype = config_.ptype;
    h.tms = static_cast<uint16_t>(frame.tms);
    h.padding = static_cast<uint16_t>(frame.padding);
    h.pts = frame.pts;
    h.dts = frame.dts;
    h.cryptAlgo = config_.cryptAlgo;
    h.keyLength = cipher_.keyLengthCode();
    h.auth = config_.authenticated() ? 1 : 0;
    return h;
}

Datagram StreamSimulator::packet(HeaderFields* header, std::vector<uint8_t> payload,
                                 int64_t fullSeq, uint8_t ptype) const {
    // The payload is sealed before the hook runs, with the ptype and sequence number passed in, so
    // the hook can change only the header bytes.
    cipher_.seal(payload, fullSeq, ptype);
    Datagram d;
    d.fullSeq = fullSeq;
    d.hasHeader = header != nullptr;
    if (header != nullptr) {
        if (config_.headerHook) {
            config_.headerHook(*header);
        }
        const auto bytes = encodeHeader(*header);
        d.bytes.assign(bytes.begin(), bytes.end());
    }
    d.bytes.insert(d.bytes.end(), payload.begin(), payload.end());
    return d;
}

// Every slice and parity packet carries one unit; the last slice is filled up with `padding`
// zero bytes. Blocks hold at most fecMediaPerBlock slices, the frame's last block the rest.
void StreamSimulator::cutWithFec(SentFrame& frame, std::vector<Datagram>& out) {
    const int32_t unit = config_.unitSize();
    const auto length = static_cast<int64_t>(frame.data.size());
    // An empty frame still gets one slice, all padding. With unit 1408, 3000 bytes give 3 slices
    // and padding 1224.
    const int64_t slices = std::max<int64_t>(1, (length + unit - 1) / unit);
    if (slices > 65535) {
        throw std::invalid_argument("StreamSimulator: frame needs more than 65535 slices");
    }
    frame.unitSize = unit;
    frame.tms = static_cast<int32_t>(slices);
    frame.padding = static_cast<int32_t>(slices * unit - length);
    const int32_t m = config_.fecParity;
    int64_t seq = frame.firstSeq;
    for (int32_t first = 0, block = 0; first < frame.tms; ++block) {
        // Full blocks take fecMediaPerBlock slices and the last block takes the rest, e.g. 8 then
        // 7 for 15 slices.
        const int32_t k = std::min(config_.fecMediaPerBlock, frame.tms - first);
        // Zero-filled, so the last slice's padding is zeros and the parity area after the k media
        // units starts empty for pf_rs_encode.
        std::vector<uint8_t> shards(static_cast<size_t>(k + m) * unit, 0);
        const int64_t from = static_cast<int64_t>(first) * unit;
        const int64_t to = std::min(length, from + static_cast<int64_t>(k) * unit);
        std::copy(frame.data.begin() + from, frame.data.begin() + to, shards.begin());
        if (m > 0) {
            const int32_t rc =
                pf_rs_encode(k, m, shards.data(), static_cast<int32_t>(shards.size()));
            if (rc != 0) {
                throw std::runtime_error("StreamSimulator: pf_rs_encode failed: " +
                                         std::to_string(rc));
            }
        }
        frame.blocks.push_back(SentBlock{seq, k, m});
        for (int32_t pos = 0; pos < k + m; ++pos) {
            const bool parity = pos >= k;
            const int64_t full = seq + pos;
            HeaderFields h = baseHeader(frame);
            h.ptype = parity ? kParityPtype : config_.ptype;
            h.rc = rolloverOf(full);
            h.seq = seq31Of(full);
            // seqb is the sequence number of the block's first packet, the same for every packet
            // of the block.
            h.seqb = seq31Of(seq);
            h.fbs = static_cast<uint8_t>(k + m);
            h.pp = static_cast<uint8_t>(m);
            const auto begin = shards.begin() + static_cast<std::ptrdiff_t>(pos) * unit;
            // Parity packets are sealed with the parity ptype, the same one their header carries,
            // so the per-packet IV matches the header.
            Datagram d = packet(&h, std::vector<uint8_t>(begin, begin + unit), full,
                                parity ? kParityPtype : config_.ptype);
            d.frameIndex = frame.index;
            d.block = block;
            d.position = pos;
            d.parity = parity;
            out.push_back(std::move(d));
        }
        seq += k + m;
        first += k;
    }
}

// The first datagram carries the header; the rest of the frame follows in header-less
// datagrams, each sealed on its own with the sequence number the receiver counts for it.
void StreamSimulator::cutWithoutFec(SentFrame& frame, std::vector<Datagram>& out) {
    const int32_t tag = cipher_.tagLength();
    // Only the first datagram gives up room for the header. The tag comes off each datagram, e.g.
    // a frame of firstCap + 1 bytes needs two datagrams, the second holding one byte.
    const size_t firstCap = static_cast<size_t>(config_.noFecDatagramSize) - kHeaderSize - tag;
    const size_t nextCap = static_cast<size_t>(config_.noFecDatagramSize) - tag;
    const size_t length = frame.data.size();
    size_t slices = 1;
    if (length > firstCap) {
        slices += (length - firstCap + nextCap - 1) / nextCap;
    }
    if (slices > 65535) {
        throw std::invalid_argument("StreamSimulator: frame needs more than 65535 slices");
    }
    frame.tms = static_cast<int32_t>(slices);
    size_t from = 0;
    for (size_t i = 0; i < slices; ++i) {
        const size_t to = std::min(length, from + (i == 0 ? firstCap : nextCap));
        const int64_t full = frame.firstSeq + static_cast<int64_t>(i);
        std::vector<uint8_t> payload(frame.data.begin() + static_cast<std::ptrdiff_t>(from),
                                     frame.data.begin() + static_cast<std::ptrdiff_t>(to));
        HeaderFields h = baseHeader(frame);
        h.rc = rolloverOf(full);
        h.seq = seq31Of(full);
        // Only the frame's first datagram carries a header, so its own sequence number is also the
        // frame's first.
        h.seqb = h.seq;
        // Continuations pass null, so no header is encoded and the hook is not called, but each is
        // still sealed with its own sequence number.
        Datagram d = packet(i == 0 ? &h : nullptr, std::move(payload), full, config_.ptype);
        d.frameIndex = frame.index;
        d.position = static_cast<int32_t>(i);
        out.push_back(std::move(d));
        from = to;
    }
}

}  // namespace tamor::sim
