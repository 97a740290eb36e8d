#include "rxlib/data/sequence_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tamor {
namespace {

using Verdict = SequenceTracker::Verdict;

constexpr int64_t kWrap = SequenceNumber::ROLLOVER;

// One number as it arrives and what the tracker makes of it.
struct Arrival {
    int64_t n;
    Verdict verdict;
    int64_t gap = 0;
    uint32_t givenUp = 0;  // runs, bit per run
    int32_t span = 1;      // a packet without FEC and the pieces after it
    // Which datagram it is at its number: the same at the same number is a repeat.
    std::optional<int64_t> content = std::nullopt;
    // A stray copy of that datagram: its header (so its frame), another payload (another print).
    bool stray = false;
};

struct TrackerCase {
    std::string name;
    std::vector<Arrival> arrivals;
    int64_t newest;  // afterwards
};

// The print of a datagram of that content at that number.
std::optional<uint64_t> printOf(const Arrival& a) {
    if (!a.content) {
        return std::nullopt;
    }
    return (static_cast<uint64_t>(SequenceNumber(a.n).seq31()) << 32) ^
           static_cast<uint64_t>(*a.content) ^ (a.stray ? 0xA5A5A5ULL : 0x5bd1e995ULL);
}

// Datagrams of one content at numbers near each other are of one frame.
SequenceTracker::Block frameOf(const Arrival& a) {
    return {0, 0, a.content ? static_cast<uint32_t>(*a.content) + 1 : 0};
}

const Verdict N = Verdict::Next;
const Verdict S = Verdict::Stale;
const Verdict H = Verdict::Held;
const Verdict K = Verdict::Kept;
const Verdict R = Verdict::Restart;
const Verdict G = Verdict::GoesOn;

std::vector<Arrival> nearRestart() {
    // Camera restarts 300 behind the newest: 16 numbers, the first 15 dropped and kept aside.
    std::vector<Arrival> a = {{1000, N}, {1299, N, 298}};
    for (int64_t n = 999; n < 1014; ++n) {
        a.push_back({n, K});
    }
    a.push_back({1014, R});
    a.push_back({1015, N});
    return a;
}

// The same restart with frames of four pieces, of which only the packets with a header are
// taken: the frames after it follow each other, with no run and no gap.
std::vector<Arrival> nearRestartOfFramesOfPieces() {
    std::vector<Arrival> a = {{1000, N, 0, 0, 4}, {1296, N, 292, 0, 4}};
    for (int64_t n = 1000; n < 1060; n += 4) {
        a.push_back({n, K, 0, 0, 4});
    }
    a.push_back({1060, R, 0, 0, 4});
    for (int64_t n = 1064; n < 1064 + 4 * SequenceTracker::STRAGGLER_WINDOW; n += 4) {
        a.push_back({n, N, 0, 0, 4});
    }
    return a;
}

std::vector<Arrival> gapNearTheOldNumbers() {
    std::vector<Arrival> a = nearRestart();
    a.push_back({1017, H});
    a.push_back({1018, H});
    a.push_back({1019, G, 1});
    return a;
}

std::vector<Arrival> afterTheStragglerWindow() {
    std::vector<Arrival> a = {{1299, N}, {0, H}, {1, H}, {2, R}};
    // Far enough behind the old newest to be taken, until the window is over.
    int64_t n = 2;
    for (int32_t i = 0; i < SequenceTracker::STRAGGLER_WINDOW; ++i) {
        a.push_back({++n, N});
    }
    a.push_back({1300 + SequenceTracker::STRAGGLER_WINDOW + 2, N,
                 1300 + SequenceTracker::STRAGGLER_WINDOW + 1 - n});
    return a;
}

// The last numbers again, up to the newest: no restart, however many of them.
std::vector<Arrival> lastNumbersRepeated() {
    std::vector<Arrival> a = {{1000, N}, {1299, N, 298}};
    for (int64_t n = 1299 - SequenceTracker::NEAR_PROBATION + 1; n < 1299; ++n) {
        a.push_back({n, K});
    }
    a.push_back({1299, S, 0, 1});
    a.push_back({1300, N});
    return a;
}

// A run that only repeats come beside (the sequence does not go on) is given up once RUN_LIFE
// datagrams came with none of its own.
std::vector<Arrival> provenRunGivenUpWhenIdle() {
    std::vector<Arrival> a = {
        {100, N, 0, 0, 1, 1}, {101, N, 0, 0, 1, 2}, {100, K, 0, 0, 1, 1'000'000}};
    for (int32_t i = 0; i < SequenceTracker::RUN_LIFE; ++i) {
        a.push_back({101, S, 0, 0, 1, 2});
    }
    a.push_back({101, S, 0, 1, 1, 2});
    return a;
}

// Long after a restart, when the new sequence takes its numbers in order again, a copy of a
// packet taken before the restart at a number the new sequence took since: a straggler still.
std::vector<Arrival> stragglerPastTheWindow() {
    std::vector<Arrival> a = {{100, N, 0, 0, 1, 1},
                              {2000, N, 1899, 0, 1, 2},
                              {10, H, 0, 0, 1, 110},
                              {11, H, 0, 0, 1, 111},
                              {12, R, 0, 0, 1, 112}};
    for (int64_t n = 13; n <= 120; ++n) {
        a.push_back({n, N, 0, 0, 1, n + 100});
    }
    // The very datagram again: a repeat.
    a.push_back({100, S, 0, 0, 1, 1});
    a.push_back({121, N, 0, 0, 1, 221});
    return a;
}

TEST(SequenceTracker, Cases) {
    const std::vector<TrackerCase> cases = {
        {"first number", {{5, N}}, 5},
        {"in order and a gap", {{10, N}, {11, N}, {14, N, 2}}, 14},
        {"duplicate of the newest", {{10, N}, {10, S}, {11, N}}, 11},
        {"late and very late",
         {{5000, N}, {5002, N, 1}, {5001, S}, {5002 - 1023, K}, {5003, N, 0, 1}},
         5003},
        {"a few late in a row stay late",
         {{100, N},
          {140, N, 39},
          {100, K},
          {101, K},
          {102, K},
          {103, K},
          {141, N},
          {142, N},
          {143, N, 0, 1}},
         143},
        {"late then the newest again", {{10, N}, {12, N, 1}, {11, S}, {12, S}, {13, N}}, 13},
        {"duplicate of the newest begins no run", {{10, N}, {10, S}, {10, S}}, 10},
        {"a late one joins the late run with a gap",
         {{100, N}, {140, N, 39}, {100, K}, {101, K}, {120, K}, {141, N}, {142, N}, {143, N, 0, 1}},
         143},
        {"across the rollover", {{kWrap - 2, N}, {kWrap - 1, N}, {kWrap + 1, N, 1}}, kWrap + 1},
        // A camera that wraps without counting the rollover still goes on.
        {"wrap without the rollover count", {{kWrap - 1, N}, {0, N}}, 0},
        {"largest gap",
         {{0, N}, {SequenceTracker::MAX_GAP, N, SequenceTracker::MAX_GAP - 1}},
         SequenceTracker::MAX_GAP},
        {"restart far back", {{1000, N}, {1299, N, 298}, {0, H}, {1, H}, {2, R}, {3, N}}, 3},
        {"restart back with its first lost", {{1299, N}, {1, H}, {2, H}, {3, R}, {5, N, 1}}, 5},
        {"restart just beyond the reorder depth",
         {{5000, N}, {5000 - 1024, H}, {5000 - 1023, H}, {5000 - 1022, R}},
         5000 - 1022},
        {"restart far ahead",
         {{1000, N}, {(1 << 30) + 5, H}, {(1 << 30) + 6, H}, {(1 << 30) + 7, R}},
         (1 << 30) + 7},
        {"restart just beyond the largest gap",
         {{0, N},
          {SequenceTracker::MAX_GAP + 1, H},
          {SequenceTracker::MAX_GAP + 2, H},
          {SequenceTracker::MAX_GAP + 3, R}},
         SequenceTracker::MAX_GAP + 3},
        {"restart with a new rollover count", {{3 * kWrap + 5000, N}, {0, H}, {1, H}, {2, R}}, 2},
        {"stale single far back is given up",
         {{5000, N}, {10, H}, {5001, N, 0, 1}, {5002, N}},
         5002},
        {"a straggler of the old sequence amid a restart",
         {{5000, N}, {10, H}, {11, H}, {5001, N}, {12, R}},
         12},
        {"run outlived by the old sequence",
         {{5000, N}, {10, H}, {11, H}, {5001, N}, {5002, N}, {5003, N, 0, 1}, {12, H}},
         5003},
        {"a run takes a gap as the sequence does",
         {{5000, N}, {10, H}, {20, H}, {21, R, 9}, {22, N}},
         22},
        {"a swap, a repeat and a loss among a restart's first numbers",
         {{1299, N}, {1, H}, {0, H}, {1, S}, {3, R, 1}, {2, S}, {4, N}},
         4},
        {"a stray far number does not hold up a restart beside it",
         {{5000, N}, {10, H}, {2000, H}, {2001, H}, {2002, R, 0, 1}},
         2002},
        {"a late number beside a held run is a run of its own",
         {{5000, N}, {10, H}, {4990, K}, {11, H}, {12, R, 0, 2}},
         12},
        {"the run that grew least recently gives way",
         {{5000, N},
          {10, H},
          {1'000'000, H},
          {2'000'000, H},
          {3'000'000, H},
          {4'000'000, H, 0, 1},
          {4'000'001, H},
          {4'000'002, R, 0, 14}},
         4'000'002},
        {"straggler of the old sequence after a restart is given up",
         {{5000, N}, {0, H}, {1, H}, {2, R}, {4999, H}, {3, N, 0, 1}},
         3},
        {"restart near behind", nearRestart(), 1015},
        {"the last numbers repeated", lastNumbersRepeated(), 1300},
        // The new sequence grows into the old one's numbers and on past them.
        {"new sequence passes the old one",
         {{1299, N},
          {0, H},
          {1, H},
          {2, R},
          {1200, H},
          {1201, H},
          {1202, G, 1197},
          {1203, N},
          {1300, H},
          {1301, H},
          {1302, G, 96},
          {1299, K},
          {1303, N, 0, 1}},
         1303},
        // A straggler of the old sequence just ahead of its newest, after the restart.
        {"old straggler ahead of the old newest is given up",
         {{1000, N}, {1299, N, 298}, {0, H}, {1, H}, {2, R}, {1300, H}, {3, N, 0, 1}},
         3},
        // A gap in the new sequence among the old numbers: it goes on, no new sequence.
        {"gap in the new sequence near the old numbers", gapNearTheOldNumbers(), 1019},
        {"frames of pieces go on with no gap",
         {{100, N, 0, 0, 4}, {104, N, 0, 0, 2}, {106, N, 0, 0, 1}, {108, N, 1, 0, 4}},
         111},
        {"a frame of pieces again is stale", {{100, N, 0, 0, 4}, {100, S, 0, 0, 4}, {104, N}}, 104},
        {"a restart of frames of pieces far back",
         {{1299, N}, {0, H, 0, 0, 4}, {4, H, 0, 0, 4}, {8, R, 0, 0, 4}, {12, N, 0, 0, 4}},
         15},
        {"frames of pieces after a restart near behind", nearRestartOfFramesOfPieces(),
         1064 + 4 * SequenceTracker::STRAGGLER_WINDOW - 1},
        {"gap near the old numbers after the straggler window", afterTheStragglerWindow(),
         1300 + SequenceTracker::STRAGGLER_WINDOW + 2},
        {"forward restart forgets the old numbers at once",
         {{1000, N},
          {(1 << 30), H},
          {(1 << 30) + 1, H},
          {(1 << 30) + 2, R},
          {999, H},
          {(1 << 30) + 3, N, 0, 1}},
         (1 << 30) + 3},
        // Each arrival: number, verdict, gap, runs given up, span, stamp. A stamp only tells
        // another packet at a number taken: the same stamp never drops one, nor holds it back.
        {"the same datagram again is a repeat",
         {{100, N, 0, 0, 1, 1}, {101, N, 0, 0, 1, 1}, {100, S, 0, 0, 1, 1}, {102, N, 0, 0, 1, 1}},
         102},
        {"a late packet of a frame taken is late",
         {{100, N, 0, 0, 1, 1}, {102, N, 1, 0, 1, 1}, {101, S, 0, 0, 1, 1}},
         102},
        {"numbers taken before with another stamp confirm a restart in three",
         {{100, N, 0, 0, 1, 1},
          {101, N, 0, 0, 1, 2},
          {102, N, 0, 0, 1, 3},
          {103, N, 0, 0, 1, 4},
          {100, K, 0, 0, 1, 10},
          {101, K, 0, 0, 1, 11},
          {102, R, 0, 0, 1, 12},
          {103, N, 0, 0, 1, 13}},
         103},
        // One datagram with other bytes at the newest number (a corrupted or forged copy), then
        // the stream goes on: its next datagrams are the sequence's, and the stray is given up.
        {"a stray at the newest number never moves the sequence",
         {{200, N, 0, 0, 1, 7},
          {201, N, 0, 0, 1, 7},
          {201, K, 0, 0, 1, 9},
          {202, N, 0, 1, 1, 9},
          {203, N, 0, 0, 1, 9},
          {204, N, 0, 0, 1, 9}},
         204},
        // The very packet the sequence before took, where this one does not replay that one.
        {"a straggler with the new sequence's next number is stale",
         {{100, N, 0, 0, 1, 1},
          {101, N, 0, 0, 1, 2},
          {102, N, 0, 0, 1, 3},
          {103, N, 0, 0, 1, 4},
          {100, K, 0, 0, 1, 10},
          {101, K, 0, 0, 1, 11},
          {102, R, 0, 0, 1, 12},
          {103, S, 0, 0, 1, 4},
          {103, N, 0, 0, 1, 13}},
         103},
        // A camera that sends again the very datagrams it sent: nothing tells them from repeats.
        {"a camera that sends again the very same is taken for repeats",
         {{100, N, 0, 0, 1, 1},
          {101, N, 0, 0, 1, 2},
          {102, N, 0, 0, 1, 3},
          {103, N, 0, 0, 1, 4},
          {104, N, 0, 0, 1, 5},
          {5000, N, 4895, 0, 1, 6},
          {100, S, 0, 0, 1, 1},
          {101, S, 0, 0, 1, 2},
          {102, S, 0, 0, 1, 3},
          {104, S, 0, 0, 1, 5},
          {105, H, 0, 0, 1, 6}},
         5000},
        // The old sequence's next packet while a datagram with other bytes waits: the sequence
        // goes on beside it, so it was a stray; two more are a run of their own.
        {"an old packet of the newest frame gives up a proof that waits",
         {{100, N, 0, 0, 1, 1},
          {101, N, 0, 0, 1, 2},
          {102, N, 0, 0, 1, 3},
          {100, K, 0, 0, 1, 10},
          {103, N, 0, 1, 1, 3},
          {101, K, 0, 0, 1, 11},
          {102, K, 0, 0, 1, 12}},
         103},
        // A restart at the newest number, its next two swapped: the number ahead of the newest is
        // the sequence's next, and the restart's first, beside it, is lost as a stray.
        {"a restart at the newest number loses its first to the sequence's next",
         {{100, N, 0, 0, 1, 1},
          {100, K, 0, 0, 1, 10},
          {102, N, 1, 1, 1, 12},
          {101, S, 0, 0, 1, 11},
          {103, N, 0, 0, 1, 13}},
         103},
        // The last two swapped, then a restart to the newest's number: the late one lies in a
        // gap among the numbers taken, not in the new run; the restart goes on from the newest.
        {"a late packet between its neighbours before a restart to the newest's number",
         {{998, N, 0, 0, 1, 8},
          {1000, N, 1, 0, 1, 10},
          {999, S, 0, 0, 1, 9},
          {1000, K, 0, 0, 1, 20},
          {1001, N, 0, 1, 1, 21},
          {1002, N, 0, 0, 1, 22},
          {1003, N, 0, 0, 1, 23}},
         1003},
        // A straggler of the sequence before, at a number the new one took since: no proof of a
        // third sequence, and the new one's next frames go on.
        {"a straggler at a number the new sequence took",
         {{1000, N, 0, 0, 1, 10},
          {1001, N, 0, 0, 1, 11},
          {1002, N, 0, 0, 1, 12},
          {1000, K, 0, 0, 1, 20},
          {1001, K, 0, 0, 1, 21},
          {1002, R, 0, 0, 1, 22},
          {1003, N, 0, 0, 1, 23},
          {1001, S, 0, 0, 1, 11},
          {1004, N, 0, 0, 1, 24},
          {1005, N, 0, 0, 1, 25}},
         1005},
        // A restart whose first number lies in a gap of the numbers taken loses that packet as
        // late, and the next at the newest as a stray; a late packet of the sequence before at a
        // number taken is a repeat.
        {"a late packet of the old frame at a number the new sequence took",
         {{760, N, 0, 0, 1, 6},
          {763, N, 2, 0, 1, 6},
          {762, S, 0, 0, 1, 7},
          {763, K, 0, 0, 1, 7},
          {764, N, 0, 1, 1, 7},
          {765, N, 0, 0, 1, 7},
          {763, S, 0, 0, 1, 6},
          {766, N, 0, 0, 1, 9}},
         766},
        // Two restarts to the same numbers in a row, neither confirmed yet: a run never holds
        // two packets of one number, so the second is a run of its own, not mixed into the first.
        {"a second restart among the numbers of a run not yet confirmed",
         {{5000, N, 0, 0, 1, 1},
          {0, H, 0, 0, 1, 10},
          {2, H, 0, 0, 1, 12},
          {0, H, 0, 0, 1, 20},
          {1, H, 0, 0, 1, 21},
          {2, R, 0, 1, 1, 22},
          {3, N, 0, 0, 1, 23}},
         3},
        // The wire numbers tell what was taken: a camera that restarts with another rollover
        // count to the numbers it just sent is kept beside them all the same, and its number
        // after the newest goes on.
        {"a restart to the numbers just taken, with another rollover count",
         {{-kWrap + 12, N, 0, 0, 1, 1},
          {-kWrap + 13, N, 0, 0, 1, 2},
          {12, K, 0, 0, 1, 10},
          {13, K, 0, 0, 1, 11},
          {14, N, 0, 1, 1, 12},
          {15, N, 0, 0, 1, 13}},
         15},
        {"a straggler at a number the new sequence took past the straggler window",
         stragglerPastTheWindow(), 121},
        // Just after a restart, near the old numbers, one packet two late: the two held after
        // the newest go on with it, none lost.
        {"a packet two late just after a restart near the old numbers",
         {{1297, N, 0, 0, 1, 1},
          {1298, N, 0, 0, 1, 2},
          {1299, N, 0, 0, 1, 3},
          {1297, K, 0, 0, 1, 11},
          {1298, K, 0, 0, 1, 12},
          {1299, R, 0, 0, 1, 13},
          {1301, H, 0, 0, 1, 15},
          {1302, H, 0, 0, 1, 16},
          {1300, G, 0, 0, 1, 14},
          {1303, N, 0, 0, 1, 17}},
         1303},
        // A stamp is no order: B frames, a clock set back, a wrap.
        {"the newest's next with any stamp is the next",
         {{1298, N, 0, 0, 1, 9},
          {1299, N, 0, 0, 1, 9},
          {1300, N, 0, 0, 1, 4},
          {1301, N, 0, 0, 1, -1},
          {1302, N, 0, 0, 1, 0},
          {1303, N, 0, 0, 1, 0}},
         1303},
        {"a straggler between two sequences at a number the new one took",
         {{100, N, 0, 0, 1, 1},
          {102, N, 1, 0, 1, 2},
          {103, N, 0, 0, 1, 3},
          {100, K, 0, 0, 1, 10},
          {101, K, 0, 0, 1, 11},
          {102, R, 0, 0, 1, 12},
          {101, K, 0, 0, 1, 2},
          {103, N, 0, 1, 1, 12}},
         103},
        {"three late numbers in a row are kept, not confirmed",
         {{1000, N, 0, 0, 1, 50},
          {900, K, 0, 0, 1, 20},
          {901, K, 0, 0, 1, 60},
          {902, K, 0, 0, 1, 21}},
         1000},
        // A jump ahead is the sequence's next, and the proof beside it a stray, given up.
        {"a proof does not outlive the sequence going on",
         {{100, N, 0, 0, 1, 1},
          {101, N, 0, 0, 1, 2},
          {100, K, 0, 0, 1, 9},
          {200, N, 98, 1, 1, 200},
          {101, K, 0, 0, 1, 10},
          {102, K, 0, 0, 1, 11}},
         200},
        // Two restarts' numbers proven new against the sequence before: once one is confirmed,
        // the other's proof tells nothing of the new sequence, whose next number goes on.
        {"a proof against the sequence before proves nothing after a restart",
         {{20, N, 0, 0, 1, 1},
          {21, N, 0, 0, 1, 2},
          {22, N, 0, 0, 1, 3},
          {23, N, 0, 0, 1, 4},
          {24, N, 0, 0, 1, 5},
          {25, N, 0, 0, 1, 6},
          {23, K, 0, 0, 1, 13},
          {20, K, 0, 0, 1, 10},
          {24, K, 0, 0, 1, 14},
          {25, R, 0, 0, 1, 15},
          {26, N, 0, 2, 1, 16}},
         26},
        // Right after the newest, a copy of it with other bytes (its header, so its frame): first
        // come stays, and the sequence goes on.
        {"a stray copy of the newest moves nothing",
         {{100, N, 0, 0, 1, 1},
          {101, N, 0, 0, 1, 1},
          {101, K, 0, 0, 1, 1, true},
          {102, N, 0, 1, 1, 1},
          {103, N, 0, 0, 1, 2}},
         103},
        {"a proven run given up when idle", provenRunGivenUpWhenIdle(), 101},
        // A jump to another frame while a proof waits is the sequence's next all the same.
        {"a jump to another frame while a proof waits goes on",
         {{100, N, 0, 0, 1, 1},
          {101, N, 0, 0, 1, 2},
          {100, K, 0, 0, 1, 9},
          {200, N, 98, 1, 1, 200},
          {201, N, 0, 0, 1, 201},
          {202, N, 0, 0, 1, 202},
          {203, N, 0, 0, 1, 203}},
         203},
    };
    for (const TrackerCase& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceTracker t;
        for (size_t i = 0; i < c.arrivals.size(); ++i) {
            const Arrival& a = c.arrivals[i];
            SCOPED_TRACE("arrival " + std::to_string(i) + ": " + std::to_string(a.n));
            const SequenceTracker::Step step =
                t.take(SequenceNumber(a.n), a.span, printOf(a), frameOf(a));
            EXPECT_EQ(step.verdict, a.verdict);
            EXPECT_EQ(step.gap, a.gap);
            EXPECT_EQ(step.givenUp, a.givenUp);
        }
        ASSERT_TRUE(t.newest().has_value());
        EXPECT_EQ(t.newest()->seq31(), SequenceNumber(c.newest).seq31());
    }
}

// A restart just behind the newest whose next number the sequence takes as its own: what it sent
// there is given up and counted lost; a single datagram there is a stray, never counted.
TEST(SequenceTracker, WhatIsGivenUpBesideTheSequenceIsCountedUnlessAStray) {
    const struct {
        const char* name;
        std::vector<int64_t> restart;  // numbers of the second run that come, after 100..103
        int64_t lost;
    } cases[] = {
        {"two behind", {102, 103, 104, 105}, 2},
        {"three behind, its second lost", {101, 103, 104, 105}, 3},
        {"at the newest: a stray", {103, 104, 105}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceTracker t;
        for (int64_t n = 100; n <= 103; ++n) {
            ASSERT_EQ(t.take(SequenceNumber(n), 1, 1000 + n).verdict, N);
        }
        int64_t lost = 0;
        for (const int64_t n : c.restart) {
            const SequenceTracker::Step step = t.take(SequenceNumber(n), 1, 2000 + n);
            EXPECT_EQ(step.verdict, n <= 103 ? K : N) << n;
            lost += step.lostBeside;
        }
        EXPECT_EQ(lost, c.lost);
    }
}

// A packet without FEC stands for its frame's pieces too: the run goes on after them, and a
// number among them is one it has.
TEST(SequenceTracker, SpanOfAPacketAndItsPieces) {
    SequenceTracker t;
    EXPECT_EQ(t.take(SequenceNumber(9000)).verdict, N);
    EXPECT_EQ(t.take(SequenceNumber(0), 3).verdict, H);
    EXPECT_EQ(t.runLength(0), 1);
    EXPECT_EQ(t.take(SequenceNumber(3), 1).verdict, H);
    EXPECT_EQ(t.take(SequenceNumber(4), 4).verdict, R);
    EXPECT_EQ(t.runLength(0), 0);
    EXPECT_EQ(t.take(SequenceNumber(8), 2).verdict, N);
    EXPECT_EQ(t.newest()->seq31(), 9);
}

TEST(SequenceTracker, ResetForgetsTheSequence) {
    SequenceTracker t;
    t.take(SequenceNumber(100));
    t.take(SequenceNumber(5000));
    t.reset();
    EXPECT_FALSE(t.newest().has_value());
    EXPECT_EQ(t.runLength(0), 0);
    EXPECT_EQ(t.take(SequenceNumber(7)).verdict, N);
}

}  // namespace
}  // namespace tamor

namespace tamor {
namespace {

// A camera that starts again as it first began: its first numbers, with the pts and dts of its
// first frames again, and other bytes. Three of them prove the restart, wherever the first run
// ended; a repeat of a datagram of either run is stale.
TEST(SequenceTracker, ARestartToItsFirstNumbersAndPtsIsProvenByItsBytes) {
    const auto frameOfNumber = [](int64_t n) {
        return SequenceTracker::Block{0, 0, static_cast<uint32_t>((n - 100) / 3 + 1)};
    };
    const auto firstRun = [](int64_t n) { return static_cast<uint64_t>(1'000'000 + n); };
    const auto secondRun = [](int64_t n) { return static_cast<uint64_t>(2'000'000 + n); };
    const struct {
        const char* name;
        int64_t firstRunEnd;  // the first run sent 100 up to here
        std::vector<int64_t> lost;
        Verdict pending;  // of the second run's numbers before the one that confirms it
    } cases[] = {
        {"near its end", 140, {}, K},
        {"far from its end", 3000, {}, H},
        {"near its end, its second datagram lost", 140, {101}, K},
        {"far from its end, its second datagram lost", 3000, {101}, H},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceTracker t;
        for (int64_t n = 100; n <= c.firstRunEnd; ++n) {
            ASSERT_EQ(t.take(SequenceNumber(n), 1, firstRun(n), frameOfNumber(n)).verdict, N);
        }
        std::vector<int64_t> arrive;
        for (int64_t n = 100; n < 110; ++n) {
            if (std::find(c.lost.begin(), c.lost.end(), n) == c.lost.end()) {
                arrive.push_back(n);
            }
        }
        for (size_t i = 0; i < arrive.size(); ++i) {
            const int64_t n = arrive[i];
            SCOPED_TRACE("number " + std::to_string(n));
            const SequenceTracker::Step step =
                t.take(SequenceNumber(n), 1, secondRun(n), frameOfNumber(n));
            const Verdict expected = i + 1 < static_cast<size_t>(SequenceTracker::PROBATION)
                                         ? c.pending
                                     : i + 1 == static_cast<size_t>(SequenceTracker::PROBATION) ? R
                                                                                                : N;
            EXPECT_EQ(step.verdict, expected);
            if (expected == R) {
                EXPECT_EQ(step.gap, static_cast<int64_t>(c.lost.size()));
            }
            // The second run's datagram at this number again, and the first run's, while it is
            // remembered.
            if (c.firstRunEnd - n < SequenceTracker::REORDER_DEPTH) {
                EXPECT_EQ(t.take(SequenceNumber(n), 1, firstRun(n), frameOfNumber(n)).verdict, S);
            }
            EXPECT_EQ(t.take(SequenceNumber(n), 1, secondRun(n), frameOfNumber(n)).verdict, S);
        }
        EXPECT_EQ(t.newest()->seq31(), 109);
    }
}

}  // namespace
}  // namespace tamor
