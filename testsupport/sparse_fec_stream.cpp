/*
 * Builds fixtures for the sparse FEC tests: a config with the sparse block layout and optional
 * fixed keys, and H.264 frames sized to fill about 15 units. It also finds the datagram index at
 * which every block of a frame can be rebuilt under a loss set, and keeps a fixed list of loss
 * sets.
 */
#include "testsupport/sparse_fec_stream.h"

#include <algorithm>

#include "testsupport/h264_sample.h"
#include "testsupport/media_samples.h"

namespace tamor::sim {

StreamConfig sparseFecConfig(bool authenticated) {
    StreamConfig c;
    c.fecMediaPerBlock = kSparseMediaPerBlock;
    c.fecParity = kSparseParity;
    if (authenticated) {
        c.cryptAlgo = 1;
        c.key = patternBytes(16, 41);
        c.iv = {3, 1, 4, 1, 5, 9, 2, 6};
        c.authKey = patternBytes(32, 42);
    }
    return c;
}

std::vector<uint8_t> sparseH264Frame(int i, int32_t unitSize) {
    H264Sample shape{.width = 640, .height = 480, .frameRate = 30, .sliceBytes = 1000};
    // The first build only measures how many bytes the generator adds beyond sliceBytes, so the
    // second build can aim at 15 units less 100 bytes, e.g. 21020 bytes for unit 1408.
    const size_t overhead = makeH264StreamFrame(i, shape).size() - shape.sliceBytes;
    shape.sliceBytes = static_cast<size_t>(kSparseSlices * unitSize - 100) - overhead;
    return makeH264StreamFrame(i, shape);
}

size_t completingDatagram(const SentFrame& frame, const std::set<int32_t>& lost) {
    size_t completing = 0;
    int32_t first = 0;
    for (const SentBlock& block : frame.blocks) {
        int32_t arrived = 0;
        for (int32_t p = 0; p < block.mediaCount + block.parityCount; ++p) {
            // arrived counts a block's packets that came, in order, and the index where it reaches
            // mediaCount is where the block can be rebuilt. A block that never gets there adds
            // nothing. For blocks 8+2 and 7+2 with lost {9, 18}, the first completes at 7 and the
            // second at 16, so the result is 16.
            if (lost.count(first + p) == 0 && ++arrived == block.mediaCount) {
                completing = std::max(completing, static_cast<size_t>(first + p));
            }
        }
        // first carries frame-wide indices, so the second block starts at 10.
        first += block.mediaCount + block.parityCount;
    }
    return completing;
}

const std::vector<SparseLossPattern>& rebuildableSparseLosses() {
    static const std::vector<SparseLossPattern> patterns = {
        {"last parity of the block before the last", {9}},
        {"last block's last parity", {18}},
        {"both last parities", {9, 18}},
        {"last block's parity and the block before's last", {9, 17, 18}},
        {"media slice of the last block and its last parity", {15, 18}},
    };
    return patterns;
}

}  // namespace tamor::sim
