#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rxlib/analyser/packet_analysis.h"
#include "rxlib/data/buffer.h"
#include "rxlib/decryption/packet_decryption.h"
#include "rxlib/fec/check_output.h"
#include "rxlib/fec/fec_block_recovery.h"
#include "rxlib/fec/in_order_checker.h"
#include "rxlib/fec/pf_erasure_decoder.h"
#include "rxlib/logging/logging.h"
#include "rxlib/media/frame_restorer.h"
#include "testsupport/null_rx_information.h"
#include "testsupport/stream_config.h"

namespace tamor::perf {

class PipelineStream;

// What the chain delivered.
struct ChainCounts {
    int64_t frames = 0;
    int64_t framesWithLoss = 0;
    int64_t mismatches = 0;  // clean frames whose bytes differ from the frame that was sent
    int64_t bytes = 0;
    int64_t recoveries = 0;
    int64_t recoveryFailures = 0;
    int64_t drops = 0;  // packets refused by the analyser, decryption or the checker
};

// The synchronous cores of the video receive path on one thread, in the order the workers run
// them: receive copy -> analysis -> decrypt and verify -> in-order check with block assembly ->
// recovery -> frame restore. A recovery runs after the packet that settled its block, as the
// recoverer's worker would. Delivered frames are compared with the stream that was sent.
class PipelineChain : private PacketAnalysis::Output, private CheckOutput {
  public:
    static constexpr StreamKind KIND_VIDEO = StreamKind::Video;
    static constexpr int32_t RECEIVE_SLOTS = 64;
    static constexpr int32_t SLOT_SIZE = 2048;

    // expected: the stream whose frames are checked; it must outlive the chain.
    PipelineChain(const sim::StreamConfig& config, const PipelineStream& expected);
    ~PipelineChain() override;
    PipelineChain(const PipelineChain&) = delete;
    PipelineChain& operator=(const PipelineChain&) = delete;

    // One datagram as a receive loop takes it: copied into the next receive slot, then through
    // every stage. Datagrams longer than a slot are refused.
    void push(std::span<const uint8_t> datagram);
    // Forgets the stream (stop, then start again) so the same datagrams can be sent again.
    void restart();

    const ChainCounts& counts() const { return counts_; }

  private:
    class Delivery;

    // PacketAnalysis::Output
    void firstPacket(const TamorHeader&) override {}
    void received(const PacketDataInfo&) override {}
    void tracePacketSpec(const TamorHeader&) override {}
    void traceHeader(const PacketDataInfo&, bool) override {}
    void traceGap(int64_t) override {}
    void traceRepeat() override {}
    void accepted(const PacketDataInfo&) override {}
    void gap(int64_t) override {}
    void copied(const PacketDataInfo&, const PacketDataInfo&) override {}
    void handOn(PacketAnalysis::Route route, const PacketDataInfo& packet) override;
    void dropped(PacketAnalysis::Drop, const PacketDataInfo&) override { ++counts_.drops; }
    void refused(const PacketDataInfo&) override { ++counts_.drops; }

    // CheckOutput
    void restore(const MediaSliceInfo& slice, int32_t lost) override;
    void recover(const FecBlockInfo& block) override;
    void blockHandedOn(bool) override {}
    void heavyLoss() override {}
    void dropped(DropReason, const PacketDataInfo&) override { ++counts_.drops; }
    void indicesSkipped(int64_t, int64_t) override {}

    void runRecoveries();

    sim::NullRxInformation rxInfo_;
    Logging logging_;
    ChainCounts counts_;
    Buffer receiveArea_;
    int32_t nextSlot_ = 0;
    Buffer ring_;
    PacketAnalysis analysis_;
    PacketDecryption decryption_;
    InOrderChecker checker_;
    PfErasureDecoder decoder_;
    FecBlockRecovery recovery_{decoder_};
    std::vector<FecBlockInfo> recoveries_;  // capacity kept: no allocation once warm
    FrameRestorer restorer_;
    std::shared_ptr<Delivery> delivery_;
};

}  // namespace tamor::perf
