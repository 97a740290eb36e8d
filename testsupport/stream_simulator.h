#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "testsupport/packet_cipher.h"
#include "testsupport/sent_records.h"
#include "testsupport/stream_config.h"

namespace tamor::sim {

// Plays the camera for one stream kind. Typical use:
//   StreamConfig c;  c.fecMediaPerBlock = 8;  c.fecParity = 2;
//   StreamSimulator video(c);
//   auto packets = video.sendFrame(makeH264Frame({}), pts, dts);
//   Impairment faults({.seed = 7, .dropRate = 0.05});
//   sender.sendAll("127.0.0.1", kUnicastPorts.video, faults.apply(packets));
//   FrameLoss loss = assessLoss(video.sentFrames()[0], faults.log().lost(c.authenticated()));
//
// It cuts frames into slices, adds Reed-Solomon parity per FEC block, seals each payload (cipher
// and tag) and writes the 64-byte header. Sequence numbers run on from frame to frame.
// Not thread-safe; one simulator per stream kind.
class StreamSimulator {
  public:
    // Throws std::invalid_argument for an impossible configuration (fecMediaPerBlock + fecParity
    // over 255, fecParity over 127, a datagram size that leaves no payload, bad key sizes).
    explicit StreamSimulator(StreamConfig config);

    // Datagrams of one frame in sending order. The frame is recorded in sentFrames().
    // Throws std::invalid_argument when the frame would need more than 65535 slices.
    std::vector<Datagram> sendFrame(std::span<const uint8_t> data, int64_t pts, int64_t dts);

    // The camera turns FEC off: its next frames go as in a stream without FEC, in datagrams of
    // noFecDatagramSize, until it turns FEC on again. The numbering runs on.
    void setFecOff(bool off) { fecOff_ = off; }
    bool sendsFec() const { return config_.usesFec() && !fecOff_; }

    const std::vector<SentFrame>& sentFrames() const { return frames_; }
    const StreamConfig& config() const { return config_; }
    int64_t nextSeq() const { return nextSeq_; }

  private:
    void cutWithFec(SentFrame& frame, std::vector<Datagram>& out);
    void cutWithoutFec(SentFrame& frame, std::vector<Datagram>& out);
    HeaderFields baseHeader(const SentFrame& frame) const;
    Datagram packet(HeaderFields* header, std::vector<uint8_t> payload, int64_t fullSeq,
                    uint8_t ptype) const;

    StreamConfig config_;
    PacketCipher cipher_;
    int64_t nextSeq_;
    bool fecOff_ = false;
    std::vector<SentFrame> frames_;
};

}  // namespace tamor::sim
