/*
 * Runs the video receive stages one after another on the calling thread. push copies a datagram
 * into the next of 64 rotating 2048-byte slots and gives it to the analyser. The analyser calls
 * back handOn, which decrypts the packet where needed and passes it to the in-order checker. The
 * checker calls back restore, which feeds the frame restorer directly, or recover, which only
 * queues a block; runRecoveries drains that queue after each push and before a restart. The
 * restorer hands frames to Delivery, which writes into the same counts_ the chain's drop callbacks
 * increment.
 */
#include "bench/pipeline/pipeline_chain.h"

#include <cstring>
#include <stdexcept>

#include "bench/pipeline/pipeline_stream.h"
#include "rxlib/analyser/packet_analyser.h"
#include "rxlib/logging/log_printer.h"
#include "rxlib/parser/buffer_window.h"

namespace tamor::perf {

namespace {

constexpr int32_t STREAM_ID = 1;

// Discards every line, so the restorer's logger writes nothing.
class NullPrinter : public LogPrinter {
  public:
    void log(std::string_view) override {}
};

}  // namespace

// The host's side: counts frames and compares every clean one with the frame that was sent.
class PipelineChain::Delivery : public RestoreCallback {
  public:
    Delivery(const PipelineStream& expected, ChainCounts& counts)
        : expected_(expected), counts_(counts) {}

    // A frame carrying loss information is only counted; just frames without it are compared byte
    // for byte with the sent frame.
    JobFuture onReceiveData(int32_t, const TamorOutputInfo& info,
                            const std::optional<TamorDataLostInfo>& lost) override {
        ++counts_.frames;
        counts_.bytes += info.data.size;
        if (lost) {
            ++counts_.framesWithLoss;
            return JobFuture();
        }
        const auto bytes = bufferWindow(info.data);
        // Frames are matched by pts, so with a 3000 step the first sent frame has pts 3000; an
        // unknown pts counts as a mismatch.
        const std::vector<uint8_t>* sent = expected_.frame(info.pts);
        if (sent == nullptr || sent->size() != bytes.size() ||
            std::memcmp(sent->data(), bytes.data(), bytes.size()) != 0) {
            ++counts_.mismatches;
        }
        return JobFuture();
    }

  private:
    const PipelineStream& expected_;
    ChainCounts& counts_;
};

// Members are built in declaration order, so rxInfo_ and logging_ exist before the restorer takes
// them, and counts_ exists before Delivery binds to it.
PipelineChain::PipelineChain(const sim::StreamConfig& config, const PipelineStream& expected)
    : logging_(std::make_shared<NullPrinter>()),
      receiveArea_(Buffer::create(RECEIVE_SLOTS * SLOT_SIZE, "perf-receive")),
      ring_(Buffer::create(traitsOf(StreamKind::Video).ringSize, "perf-ring")),
      analysis_(KIND_VIDEO, traitsOf(StreamKind::Video).ringSize, *this),
      checker_(KIND_VIDEO, ring_, *this),
      restorer_(KIND_VIDEO, "RDv-0", rxInfo_, logging_.getLogger("RDv-0"), 0),
      delivery_(std::make_shared<Delivery>(expected, counts_)) {
    // A nonzero result throws, so no chain exists with an unprepared cipher.
    const int32_t r = decryption_.prepare(config.key, config.authKey, config.iv);
    if (r != 0) {
        throw std::runtime_error("cipher context refused: " + std::to_string(r));
    }
    analysis_.setAuthRequired(config.authenticated());
    // Appends stay allocation-free until more than 16 blocks are queued at once.
    recoveries_.reserve(16);
    restorer_.start(STREAM_ID, delivery_, delivery_, nullptr);
}

PipelineChain::~PipelineChain() {
    // The body runs before any member is destroyed, so the restorer stops while delivery_ and
    // counts_ still exist.
    restorer_.stop();
}

void PipelineChain::push(std::span<const uint8_t> datagram) {
    // A datagram of exactly 2048 bytes still fits.
    if (datagram.size() > static_cast<size_t>(SLOT_SIZE)) {
        ++counts_.drops;
        return;
    }
    // Slot 5 starts at byte 10240; after slot 63 the index wraps to 0, and older slots are
    // overwritten.
    const int32_t offset = nextSlot_ * SLOT_SIZE;
    nextSlot_ = (nextSlot_ + 1) % RECEIVE_SLOTS;
    std::memcpy(receiveArea_.addressAt(offset), datagram.data(), datagram.size());
    analysis_.analyse(
        PacketDataInfo(Buffer(receiveArea_, offset, static_cast<int32_t>(datagram.size())), 0));
    // A block settled by this packet is recovered right after it.
    runRecoveries();
}

void PipelineChain::restart() {
    // Queued blocks reach the restorer before it is stopped; the stages are then reset in pipeline
    // order.
    runRecoveries();
    analysis_.reset();
    checker_.reset();
    restorer_.stop();
    restorer_.start(STREAM_ID, delivery_, delivery_, nullptr);
}

void PipelineChain::handOn(PacketAnalysis::Route route, const PacketDataInfo& packet) {
    if (route == PacketAnalysis::Route::Checker) {
        checker_.request(packet);
        return;
    }
    PacketDataInfo p = packet;
    // Decryption works on a copy; a failure counts as a drop and is still reported to the checker.
    if (decryption_.decrypt(p).code == 0) {
        checker_.request(p);
    } else {
        ++counts_.drops;
        checker_.decryptFailed(p);
    }
}

void PipelineChain::restore(const MediaSliceInfo& slice, int32_t lost) {
    restorer_.request(slice, lost);
}

void PipelineChain::recover(const FecBlockInfo& block) {
    recoveries_.push_back(block);
}

// Each block counts as one recovery whatever the result; a nonzero result also counts as a
// failure. Only a block with slice info reaches the restorer, together with its count of lost
// media slices.
void PipelineChain::runRecoveries() {
    for (const FecBlockInfo& block : recoveries_) {
        const int32_t r = recovery_.recover(block);
        ++counts_.recoveries;
        if (r != 0) {
            ++counts_.recoveryFailures;
        }
        if (block.sliceInfo) {
            restorer_.request(*block.sliceInfo, FecBlockRecovery::lostMediaSlices(r, block));
        }
    }
    // Clearing keeps the capacity for the next push.
    recoveries_.clear();
}

}  // namespace tamor::perf
