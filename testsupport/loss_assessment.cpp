/*
 * Works out the ground truth of a frame's loss from the lost sequence numbers: which FEC blocks
 * can still be rebuilt and how many media slices are gone. It then rebuilds the frame bytes the
 * receiver would assemble. withLostUnitsZeroed takes the result of assessLoss and needs its blocks
 * to line up with the frame's blocks, index for index.
 */
#include "testsupport/loss_assessment.h"

#include <algorithm>
#include <stdexcept>

namespace tamor::sim {

FrameLoss assessLoss(const SentFrame& frame, const std::set<int64_t>& lostSeqs) {
    FrameLoss loss;
    loss.totalSlices = frame.tms;
    // Without FEC, each of the packetCount datagrams counts as one slice. For example, with
    // firstSeq 100, packetCount 5 and lost {102, 200}, lostSlices is 1.
    if (frame.blocks.empty()) {
        for (int32_t i = 0; i < frame.packetCount; ++i) {
            if (lostSeqs.contains(frame.firstSeq + i)) {
                ++loss.lostSlices;
            }
        }
        loss.anyLoss = loss.lostSlices > 0;
        return loss;
    }
    for (const SentBlock& block : frame.blocks) {
        BlockLoss b;
        for (int32_t pos = 0; pos < block.mediaCount + block.parityCount; ++pos) {
            if (!lostSeqs.contains(block.firstSeq + pos)) {
                continue;
            }
            b.lostPositions.push_back(pos);
            ++(pos < block.mediaCount ? b.lostMedia : b.lostParity);
        }
        // Media and parity losses both count against parityCount. With 4 media and 2 parity,
        // losing positions 1 and 5 can be recovered. Losing 1, 3 and 5 cannot, and adds 2 lost
        // slices.
        b.recoverable = static_cast<int32_t>(b.lostPositions.size()) <= block.parityCount;
        if (!b.recoverable) {
            loss.lostSlices += b.lostMedia;
        }
        // This is set even when a block can be recovered or only parity was lost, so anyLoss can
        // be true while intact() holds.
        loss.anyLoss = loss.anyLoss || !b.lostPositions.empty();
        loss.blocks.push_back(std::move(b));
    }
    return loss;
}

std::vector<uint8_t> withLostUnitsZeroed(const SentFrame& frame, const FrameLoss& loss) {
    if (frame.blocks.empty() || loss.blocks.size() != frame.blocks.size()) {
        throw std::invalid_argument("withLostUnitsZeroed: needs an FEC frame and its loss");
    }
    std::vector<uint8_t> out = frame.data;
    const auto unit = static_cast<size_t>(frame.unitSize);
    size_t blockStart = 0;
    for (size_t i = 0; i < frame.blocks.size(); ++i) {
        if (!loss.blocks[i].recoverable) {
            for (int32_t pos : loss.blocks[i].lostPositions) {
                // Parity positions have no bytes in data, so only media units are zeroed.
                if (pos >= frame.blocks[i].mediaCount) {
                    continue;
                }
                // Clamped so that a unit at or past the end of data zeroes nothing, and a short
                // last unit zeroes only the bytes it has.
                const size_t from = std::min(out.size(), blockStart + pos * unit);
                const size_t to = std::min(out.size(), from + unit);
                std::fill(out.begin() + static_cast<std::ptrdiff_t>(from),
                          out.begin() + static_cast<std::ptrdiff_t>(to), 0);
            }
        }
        // Blocks follow each other in data by their media units only. With unitSize 1000 and 4
        // media units, the next block starts 4000 bytes on.
        blockStart += static_cast<size_t>(frame.blocks[i].mediaCount) * unit;
    }
    return out;
}

}  // namespace tamor::sim
