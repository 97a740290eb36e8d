/*
 * Builds the whole sent stream up front. The constructor encodes each frame, lets the stream
 * simulator split it into datagrams kept in sending order, and files the frame's bytes by pts.
 * arriving picks which of those datagrams reach the receiver for a loss pattern, and frame looks
 * the sent bytes up again by pts. The spans that arriving returns point into datagrams_, so they
 * are valid only while the stream lives.
 */
#include "bench/pipeline/pipeline_stream.h"

#include <set>
#include <utility>

#include "testsupport/h264_sample.h"
#include "testsupport/impairment.h"
#include "testsupport/stream_simulator.h"

namespace tamor::perf {

// Returns the same settings on every call, so a stream and a receiver both built from it agree on
// FEC layout, keys and first sequence number.
sim::StreamConfig PipelineStream::config() {
    sim::StreamConfig c;
    c.ptype = sim::kPtypeH264;
    c.fecMediaPerBlock = MEDIA_PER_BLOCK;
    c.fecParity = PARITY_PER_BLOCK;
    c.cryptAlgo = 1;
    c.key.assign(16, 0);
    for (size_t i = 0; i < c.key.size(); ++i) {
        c.key[i] = static_cast<uint8_t>(0x10 + i);
    }
    c.iv = {1, 2, 3, 4, 5, 6, 7, 8};
    c.authKey.assign(32, 0);
    for (size_t i = 0; i < c.authKey.size(); ++i) {
        c.authKey[i] = static_cast<uint8_t>(0xA0 + i);
    }
    c.firstSeq = 1000;
    return c;
}

PipelineStream::PipelineStream(int32_t frames, int32_t frameBytes) {
    sim::StreamSimulator simulator(config());
    for (int32_t f = 0; f < frames; ++f) {
        sim::H264Sample sample;
        // With a GOP of 30, frames 0, 30 and 60 are IDR frames, each with three times the slice
        // bytes.
        const bool idr = f % GOP == 0;
        sample.type = idr ? sim::H264Sample::Type::Idr : sim::H264Sample::Type::Reference;
        sample.sliceBytes = static_cast<size_t>(idr ? 3 * frameBytes : frameBytes);
        // Seeding with the frame index makes every build of the stream byte-identical.
        sample.seed = static_cast<uint32_t>(f);
        std::vector<uint8_t> bytes = sim::makeH264Frame(sample);
        // pts starts at 3000 for frame 0, never 0.
        const int64_t pts = (f + 1) * PTS_STEP;
        auto packets = simulator.sendFrame(bytes, pts, pts);
        for (auto& d : packets) {
            datagrams_.push_back(std::move(d));
        }
        frames_.emplace(pts, std::move(bytes));
    }
}

std::vector<std::span<const uint8_t>> PipelineStream::arriving(const LossPattern& loss) const {
    std::set<int64_t> dropped;
    // With a zero rate no impairment runs; otherwise its log holds the fullSeq of each datagram to
    // drop.
    if (loss.randomRate > 0) {
        sim::ImpairmentConfig impairment;
        impairment.seed = loss.seed;
        impairment.dropRate = loss.randomRate;
        sim::Impairment faults(impairment);
        faults.apply(datagrams_);
        dropped = faults.log().dropped;
    }
    // Media slices per block, to know where a block's drops may fall.
    std::map<std::pair<int64_t, int32_t>, int32_t> mediaInBlock;
    // Counts only media datagrams per (frame, block), which is the range the per-block positions
    // wrap over.
    for (const auto& d : datagrams_) {
        if (!d.parity) {
            ++mediaInBlock[{d.frameIndex, d.block}];
        }
    }
    std::vector<std::span<const uint8_t>> out;
    int64_t blockNumber = 0;
    int32_t randomInBlock = 0;
    std::pair<int64_t, int32_t> lastBlock{-1, -1};
    for (const auto& d : datagrams_) {
        const std::pair<int64_t, int32_t> block{d.frameIndex, d.block};
        // A new block starts whenever the frame or block index changes, so the first block is
        // number 1.
        if (block != lastBlock) {
            ++blockNumber;
            randomInBlock = 0;
            lastBlock = block;
        }
        const int32_t media = mediaInBlock[block];
        // A random drop is kept only while its block is under randomCap; the cap counts media and
        // parity alike.
        bool drop = dropped.count(d.fullSeq) != 0 &&
                    (loss.randomCap <= 0 || randomInBlock < loss.randomCap);
        randomInBlock += drop ? 1 : 0;
        // Blocks with fewer media slices than perBlock lose nothing here.
        if (!d.parity && loss.perBlock > 0 && media >= loss.perBlock) {
            // perBlock consecutive positions starting at a position that moves with the block.
            const int32_t first = static_cast<int32_t>(blockNumber * 3 % media);
            const int32_t offset = (d.position - first + media) % media;
            drop = drop || offset < loss.perBlock;
        }
        if (!drop) {
            out.emplace_back(d.bytes);
        }
    }
    return out;
}

const std::vector<uint8_t>* PipelineStream::frame(int64_t pts) const {
    auto it = frames_.find(pts);
    return it == frames_.end() ? nullptr : &it->second;
}

}  // namespace tamor::perf
