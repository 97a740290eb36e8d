#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "rxlib/analyser/packet_analysis.h"
#include "rxlib/data/buffer.h"
#include "rxlib/data/packet_data_info.h"
#include "rxlib/report/rx_information.h"
#include "testsupport/header_fields.h"
#include "testsupport/sent_records.h"

namespace tamor::test {

using Bytes = std::vector<uint8_t>;

// A producer's record over a copy of the bytes, placed `offset` bytes into its storage.
inline PacketDataInfo packetOf(const Bytes& bytes, int32_t offset = 0, int64_t receiveTime = 0) {
    Buffer b = Buffer::create(static_cast<int32_t>(bytes.size()) + offset);
    if (!bytes.empty()) {
        std::memcpy(b.storage().get() + offset, bytes.data(), bytes.size());
    }
    b.index = offset;
    b.size = static_cast<int32_t>(bytes.size());
    return PacketDataInfo(b, receiveTime);
}

inline PacketDataInfo packetOf(const sim::Datagram& d, int32_t offset = 0) {
    return packetOf(d.bytes, offset, d.fullSeq);
}

// A header followed by `payload` bytes of (seq + i) & 0xFF.
inline Bytes datagram(const sim::HeaderFields& h, int32_t payload = 16) {
    const auto header = sim::encodeHeader(h);
    Bytes out(header.begin(), header.end());
    for (int32_t i = 0; i < payload; ++i) {
        out.push_back(static_cast<uint8_t>(h.seq + static_cast<uint32_t>(i)));
    }
    return out;
}

// A no-FEC header opening its own frame at the full sequence number.
inline sim::HeaderFields frameHeader(int64_t fullSeq, uint8_t ptype = sim::kPtypeH264) {
    sim::HeaderFields h;
    h.ptype = ptype;
    h.rc = sim::rolloverOf(fullSeq);
    h.seq = sim::seq31Of(fullSeq);
    h.seqb = h.seq;
    h.tms = 1;
    return h;
}

inline Bytes windowBytes(const Buffer& b) {
    return b.size > 0 ? b.toByteArray() : Bytes{};
}

// An analysis output that takes no note of the trace facts and counts; a test overrides what it
// looks at.
struct QuietAnalysisOutput : PacketAnalysis::Output {
    void firstPacket(const TamorHeader&) override {}
    void received(const PacketDataInfo&) override {}
    void accepted(const PacketDataInfo&) override {}
    void tracePacketSpec(const TamorHeader&) override {}
    void traceHeader(const PacketDataInfo&, bool) override {}
    void traceGap(int64_t) override {}
    void traceRepeat() override {}
    void gap(int64_t) override {}
    void copied(const PacketDataInfo&, const PacketDataInfo&) override {}
};

// Counts what the stages report to their container.
class CountingRxInformation : public IRxInformation {
  public:
    void downTimeElapsed() override {}
    void notifyAuthFailed(int32_t) override { ++authFailed; }
    void notifyDecryptFailed(int32_t) override { ++decryptFailed; }
    void notifyFecRecover(int32_t, bool) override {}
    void notifyFecRecoverFailed(int32_t) override {}
    void notifyHeavyPacketLoss(int32_t) override {}
    void notifyUndelivered(int32_t, int32_t) override {}
    void notifyRefusedPackets(int32_t, int32_t) override {}
    void notifyJpegSliceError(int32_t) override {}
    void notifyMetaSliceError(int32_t) override {}
    void updateAudioFormat(int32_t value) override { audioFormat = value; }
    void updateResolutionAndRate(int32_t, int32_t, int32_t) override {}
    void updateSampleRateAndChannel(int32_t, int32_t) override {}
    void updateVideoFormat(int32_t value) override { videoFormat = value; }

    std::atomic<int32_t> authFailed{0};
    std::atomic<int32_t> decryptFailed{0};
    std::atomic<int32_t> videoFormat{-1};
    std::atomic<int32_t> audioFormat{-1};
};

}  // namespace tamor::test
