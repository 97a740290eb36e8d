#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tamor::bench {

// The sparse lossy stream of a slow paced camera: frames of 19 datagrams (FEC blocks of 8 + 2 and
// 7 + 2 packets, real Reed-Solomon parity) sent 2 ms apart, the same datagrams of every frame lost
// on the way. Per loss pattern, the latency from the send of a frame's completing datagram (the
// one with which every block holds as many packets as it has media slices) to the library's data
// callback, and to its read by one plain receive thread (the floor).
struct SparsePattern {
    std::string name;
    std::string key;         // for the summary lines
    std::set<int32_t> lost;  // datagrams of every frame, 0 to 18
    // A datagram of the frame before (0 to 18, sent or lost in its time) that comes again right
    // after datagram staleAfter of every frame but the first, as a duplicate or late one does;
    // -1 for none.
    int32_t staleAfter = -1;
    int32_t staleDatagram = 0;
};

const std::vector<SparsePattern>& sparsePatterns();

struct SparseSpec {
    uint16_t port = 0;
    int frames = 12;                        // the first one is not judged (the stream's start)
    int64_t frameIntervalNs = 250'000'000;  // a frame starts this long after the one before
    int64_t datagramGapNs = 2'000'000;
    bool authenticated = true;  // AES-CTR and HMAC tags, else in the clear
};

struct SparseResult {
    int64_t judged = 0;
    int64_t exact = 0;   // delivered byte-exact without a loss record
    int64_t wrong = 0;   // delivered otherwise, or more than once
    int64_t missed = 0;  // not delivered
    double medianUs = 0;
    double maxUs = 0;
};

// Both return nullopt (message on stderr) when the run itself failed. runSparseLibrary expects
// the library to be initialised.
std::optional<SparseResult> runSparseLibrary(const SparseSpec& spec, const SparsePattern& pattern);
std::optional<SparseResult> runSparseFloor(const SparseSpec& spec, const SparsePattern& pattern);

}  // namespace tamor::bench
