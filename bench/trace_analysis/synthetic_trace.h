#pragma once

#include <cstdint>
#include <vector>

namespace tamor::bench {

// A trace file, byte for byte as the receiver writes it, of one unicast video stream: frames of
// 13 media slices in FEC blocks of 8 + 2 and 5 + 2, every 400th media slice lost and rebuilt
// from parity, each frame restored and handed to the host. Records are generated until at least
// recordCount are there; the file announces exactly the records it holds.
std::vector<uint8_t> makeSyntheticTrace(int64_t recordCount);

}  // namespace tamor::bench
