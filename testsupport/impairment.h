#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "testsupport/seeded_random.h"
#include "testsupport/sent_records.h"

namespace tamor::sim {

// Faults to lay on a packet sequence. Rates are per datagram, in [0, 1].
struct ImpairmentConfig {
    uint64_t seed = 1;
    double dropRate = 0.0;
    double duplicateRate = 0.0;  // the copy follows right behind the original
    double corruptRate = 0.0;    // one payload byte flipped (header left intact)
    double malformRate = 0.0;    // header spoiled, kind chosen from Malform at random
    // A stray copy follows a datagram with a header: its header, every payload byte changed
    // (a corrupted or forged copy, a second sender's). Reordering never puts it first.
    double strayRate = 0.0;
    double reorderRate = 0.0;  // the datagram swaps with one 1..reorderDepth places later
    int32_t reorderDepth = 3;
    int32_t untouchedLeading = 0;  // this many first datagrams pass unchanged
    std::set<int64_t> dropSeqs;    // dropped for sure, by full sequence number
};

// Full sequence numbers touched by each fault (a dropped datagram gets no other fault).
struct ImpairmentLog {
    std::set<int64_t> dropped;
    std::set<int64_t> duplicated;
    std::set<int64_t> corrupted;
    std::set<int64_t> malformed;
    std::set<int64_t> reordered;  // both partners of each swap
    std::set<int64_t> strayed;    // followed by a stray copy: neither lost nor repeated by it

    // What never reaches the receiver intact: dropped and malformed, plus corrupted when the
    // stream is authenticated (the tag check rejects them).
    std::set<int64_t> lost(bool authenticated) const;
};

// The stray copy of d, which has a header: the header as it is, every payload byte changed.
Datagram strayCopyOf(const Datagram& d);

// Applies the faults deterministically: the same seed and the same input give the same output.
// Keeps its random state and log across calls, so a stream can be impaired frame by frame;
// reordering stays within one call.
class Impairment {
  public:
    explicit Impairment(ImpairmentConfig config)
        : config_(std::move(config)), random_(config_.seed) {}

    std::vector<Datagram> apply(const std::vector<Datagram>& in);
    const ImpairmentLog& log() const { return log_; }

  private:
    ImpairmentConfig config_;
    SeededRandom random_;
    ImpairmentLog log_;
    int64_t seen_ = 0;
};

}  // namespace tamor::sim
