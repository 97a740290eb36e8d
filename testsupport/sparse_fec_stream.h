#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "testsupport/stream_simulator.h"

namespace tamor::sim {

// A sparse FEC stream as a paced camera sends it: frames of 15 media slices in two blocks of
// 8 + 2 and 7 + 2 packets, 19 datagrams a frame.
inline constexpr int32_t kSparseMediaPerBlock = 8;
inline constexpr int32_t kSparseParity = 2;
inline constexpr int32_t kSparseSlices = 15;
inline constexpr size_t kSparseDatagrams = 19;

// The stream's FEC layout; authenticated adds AES-CTR and HMAC with fixed test keys.
StreamConfig sparseFecConfig(bool authenticated);

// H.264 frame i (an IDR first) that fills kSparseSlices units of unitSize, less a little.
std::vector<uint8_t> sparseH264Frame(int i, int32_t unitSize);

// The datagram (index in the frame) with which every block of the frame holds as many packets
// as it has media slices, when the datagrams in lost never come.
size_t completingDatagram(const SentFrame& frame, const std::set<int32_t>& lost);

// Datagrams lost from every frame of a sparse stream.
struct SparseLossPattern {
    const char* name;
    std::set<int32_t> lost;  // datagrams of every frame, 0 to 18
};

// The last parity packets of the blocks, and a media slice of the last block with them.
const std::vector<SparseLossPattern>& rebuildableSparseLosses();

}  // namespace tamor::sim
