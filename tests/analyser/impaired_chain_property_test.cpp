// Random impairments of a FEC camera stream (loss, bursts, duplicates, stale datagrams of frames
// that passed, late parity, reordering, stray copies with a datagram's header) through the stages'
// cores with the test's clock (QuietChain), checked against a model of what each frame must be and
// when it may leave. A packet is taken by the checker only when it is newer than every packet
// before it; a block whose taken packets are as many as its media slices is rebuilt. So a frame
// whose blocks all get that far must reach the restorer exact by the datagram that completes it,
// with the clock standing still; any other frame of which a packet was taken leaves with a record
// of exactly the media slices that cannot be rebuilt, at the latest once the bound of the first
// packet of a later frame ran out (a frame without FEC, one datagram here, has one slice). Every
// test plays each stream shape, its pts and, where the shape says so, frames without FEC among
// those with it: frames leave in the order sent whatever their pts.
//
// TAMOR_CHAIN_SEEDS sets the number of seeds (a few hundred by default) the growing shape plays;
// every other shape plays a fifth of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rxlib/data/sequence_tracker.h"
#include "rxlib/utils/frame_wake_gate.h"
#include "tests/analyser/camera_runs.h"
#include "tests/analyser/quiet_chain.h"
#include "tests/soak/call_watchdog.h"
#include "testsupport/impairment.h"
#include "testsupport/media_samples.h"
#include "testsupport/seeded_random.h"
#include "testsupport/sparse_fec_stream.h"
#include "testsupport/stream_shapes.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

constexpr int kFrames = 14;
constexpr int kCleanTail = 2;
constexpr int64_t kBound = FrameWakeGate::kQuietBoundNs;

// The time to a datagram's arrival: mostly quick, sometimes slow, now and then past the quiet
// bound that wakes the stages.
int64_t arrivalStep(sim::SeededRandom& rng) {
    const uint64_t step = rng.below(100);
    return step < 70   ? static_cast<int64_t>(rng.below(200'000))
           : step < 97 ? static_cast<int64_t>(rng.below(3'000'000))
                       : kBound + static_cast<int64_t>(rng.below(kBound));
}

int seeds() {
    const char* text = std::getenv("TAMOR_CHAIN_SEEDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 300;
}

// Every test plays each stream shape's pts.
class ImpairedChainProperty : public ::testing::TestWithParam<size_t> {
  protected:
    const sim::StreamShape& shape() const { return sim::streamShapes()[GetParam()]; }

    // The seeds this shape plays: all for the growing shape; for each other, for CI time, a
    // fifth of them, the next fifth for the next shape, so that every seed plays two more.
    std::vector<int> shapeSeeds() const {
        const int n = seeds();
        std::vector<int> played;
        if (GetParam() == 0) {
            for (int seed = 0; seed < n; ++seed) {
                played.push_back(seed);
            }
            return played;
        }
        const int share = std::max(1, n / 5);
        const int first = static_cast<int>((GetParam() - 1) * static_cast<size_t>(share)) % n;
        for (int i = 0; i < share; ++i) {
            played.push_back((first + i) % n);
        }
        return played;
    }
    std::string traceOf(int seed) const {
        return std::string(shape().name) + ", seed " + std::to_string(seed);
    }
};

// Over the whole byte of the rollover count, which the receiver reads signed; often a stream
// crosses to the next count somewhere inside, from 127 to 128 (-128) and from 255 (-1) to 0
// among them.
int64_t firstSeqOf(sim::SeededRandom& rng) {
    const uint64_t pick = rng.below(10);
    const int64_t count = pick == 0 ? 127 : pick == 1 ? 255 : static_cast<int64_t>(rng.below(256));
    const int64_t intoCount = rng.chance(0.4)
                                  ? sim::kSeqRollover - 1 - static_cast<int64_t>(rng.below(400))
                                  : static_cast<int64_t>(rng.below(1000));
    return count * sim::kSeqRollover + intoCount;
}

// Authenticated or clear, with or without FEC, for the restart cases.
sim::StreamConfig restartConfigOf(sim::SeededRandom& rng) {
    sim::StreamConfig config = sim::sparseFecConfig(rng.chance(0.5));
    if (rng.chance(0.3)) {
        config.fecMediaPerBlock = 0;
        config.fecParity = 0;
    } else {
        const int32_t mediaPerBlock[] = {1, 2, 3, 5, 8, 10};
        config.fecMediaPerBlock = mediaPerBlock[rng.below(6)];
        config.fecParity = static_cast<int32_t>(1 + rng.below(3));
    }
    return config;
}

using Stream = test::CameraRuns;
using test::sendInto;

Stream sendFrames(const sim::StreamConfig& config, sim::SeededRandom& rng,
                  const sim::StreamShape& shape) {
    sim::StreamSimulator camera(config);
    Stream s;
    sendInto(s, camera, kFrames, rng, shape);
    return s;
}

// The order in which the sent datagrams (by their index in Stream::sent) arrive. The first
// frame and the last tailFrames frames come untouched, in order.
std::vector<size_t> impair(const Stream& s, sim::SeededRandom& rng, size_t tailFrames) {
    const size_t head = static_cast<size_t>(s.frames.front().packetCount);
    const size_t tail = s.sent.size() - [&] {
        size_t n = 0;
        for (size_t f = s.frames.size() - tailFrames; f < s.frames.size(); ++f) {
            n += static_cast<size_t>(s.frames[f].packetCount);
        }
        return n;
    }();
    const double loss = rng.unit() * 0.2;
    const double burst = rng.unit() * 0.03;
    const double duplicate = rng.unit() * 0.06;
    const double stale = rng.unit() * 0.06;
    const double lateParity = rng.unit() * 0.3;
    const double swap = rng.unit() * 0.06;
    std::vector<size_t> order;
    std::multimap<size_t, size_t> delayed;  // due position in `order` -> datagram
    for (size_t i = 0; i < s.sent.size(); ++i) {
        for (auto it = delayed.begin(); it != delayed.end() && it->first <= order.size();) {
            order.push_back(it->second);
            it = delayed.erase(it);
        }
        if (i < head || i >= tail) {
            order.push_back(i);
            continue;
        }
        if (rng.chance(burst)) {
            i = std::min(i + rng.below(14), tail - 1);
            continue;
        }
        if (rng.chance(loss)) {
            continue;
        }
        if (s.sent[i].parity && rng.chance(lateParity)) {
            delayed.emplace(order.size() + 1 + rng.below(25), i);
            continue;
        }
        order.push_back(i);
        if (rng.chance(duplicate)) {
            delayed.emplace(order.size() + rng.below(4), i);
        }
        if (rng.chance(stale)) {
            order.push_back(i - std::min<size_t>(i, 1 + rng.below(40)));
        }
        if (order.size() >= 2 && rng.chance(swap)) {
            std::swap(order[order.size() - 1], order[order.size() - 2]);
        }
    }
    for (const auto& [due, i] : delayed) {
        order.push_back(i);
    }
    return order;
}

// Stray copies (sim::strayCopyOf: a datagram's header, every payload byte changed), each right
// after an arrival past the first frame. Drawn apart from the rest, so that a seed plays what it
// played before them; half the seeds have none. A stray is dropped and costs nothing: the models
// leave them out.
struct Strays {
    double rate = 0.0;
    std::vector<bool> after;  // by arrival
};

Strays drawStrays(const Stream& s, const std::vector<size_t>& order, int seed) {
    sim::SeededRandom rng(static_cast<uint64_t>(seed) * 2741 + 5);
    Strays strays;
    strays.rate = rng.chance(0.5) ? rng.unit() * 0.06 : 0.0;
    strays.after.assign(order.size(), false);
    const auto head = static_cast<size_t>(s.frames.front().packetCount);
    for (size_t a = 0; a < order.size(); ++a) {
        strays.after[a] = order[a] >= head && s.sent[order[a]].hasHeader && rng.chance(strays.rate);
    }
    return strays;
}

std::string strayTrace(const Strays& strays) {
    return "stray copies at rate " + std::to_string(strays.rate);
}

// Arrival a, and the stray copy after it.
void receive(test::QuietChain& chain, const Stream& s, const std::vector<size_t>& order,
             const Strays& strays, size_t a) {
    chain.receive(s.sent[order[a]]);
    if (strays.after[a]) {
        chain.receive(sim::strayCopyOf(s.sent[order[a]]));
    }
}

// Media slices of block b of the frame; a frame without FEC is one slice in one datagram.
int32_t mediaCount(const sim::SentFrame& frame, size_t b) {
    return frame.blocks.empty() ? 1 : frame.blocks[b].mediaCount;
}

// What a frame must be, from the datagrams the checker takes.
struct Expected {
    bool taken = false;     // a packet of it was taken: it reaches the restorer
    int32_t lost = 0;       // media slices that cannot be rebuilt
    size_t completing = 0;  // rebuildable: the arrival by which it must have left
    size_t nextFrame = 0;   // else: arrival of the first taken packet of a later frame
    bool hasNext = false;
};

// Of the arrivals that admit lets in only: the others count as if they never came.
template <class Admit>
std::vector<Expected> model(const Stream& s, const std::vector<size_t>& order, Admit&& admit) {
    std::vector<Expected> frames(s.frames.size());
    // Taken positions of every block, by frame and block.
    std::vector<std::vector<std::set<int32_t>>> taken(s.frames.size());
    std::vector<std::vector<size_t>> blockDone(s.frames.size());
    for (size_t f = 0; f < s.frames.size(); ++f) {
        taken[f].resize(std::max<size_t>(1, s.frames[f].blocks.size()));
        blockDone[f].assign(taken[f].size(), SIZE_MAX);
    }
    int64_t newest = -1;
    for (size_t a = 0; a < order.size(); ++a) {
        const sim::Datagram& d = s.sent[order[a]];
        if (!admit(a) || d.fullSeq <= newest) {
            continue;
        }
        newest = d.fullSeq;
        const auto f = static_cast<size_t>(d.frameIndex);
        const auto b = static_cast<size_t>(std::max(0, d.block));
        for (size_t g = 0; g < f; ++g) {
            if (frames[g].taken && !frames[g].hasNext) {
                frames[g].hasNext = true;
                frames[g].nextFrame = a;
            }
        }
        frames[f].taken = true;
        taken[f][b].insert(d.position);
        if (static_cast<int32_t>(taken[f][b].size()) == mediaCount(s.frames[f], b)) {
            blockDone[f][b] = a;
        }
    }
    for (size_t f = 0; f < s.frames.size(); ++f) {
        Expected& e = frames[f];
        for (size_t b = 0; b < taken[f].size(); ++b) {
            const int32_t media = mediaCount(s.frames[f], b);
            if (blockDone[f][b] == SIZE_MAX) {
                const auto arrived = static_cast<int32_t>(std::count_if(
                    taken[f][b].begin(), taken[f][b].end(), [&](int32_t p) { return p < media; }));
                e.lost += media - arrived;
            } else {
                e.completing = std::max(e.completing, blockDone[f][b]);
            }
        }
        e.lost = std::min(e.lost, s.frames[f].tms);
    }
    return frames;
}

// After arrival a (at the chain's clock, arrival times in `at`), every frame that must have
// left has, and no frame left twice or out of order.
::testing::AssertionResult leftInTime(const test::QuietChain& chain, const Stream& s,
                                      const std::vector<Expected>& expected,
                                      const std::vector<int64_t>& at, size_t a) {
    std::set<int64_t> left;
    int64_t before = -1;
    for (const fectest::DeliveredFrame& f : chain.out().delivered) {
        if (f.dts <= before) {
            return ::testing::AssertionFailure() << "frame " << f.dts << " after frame " << before;
        }
        before = f.dts;
        left.insert(f.dts);
    }
    for (size_t f = 0; f < expected.size(); ++f) {
        const Expected& e = expected[f];
        const bool due = e.taken && (e.lost == 0 ? e.completing <= a
                                                 : e.hasNext && e.nextFrame <= a &&
                                                       chain.now() >= at[e.nextFrame] + kBound);
        if (due && left.count(s.frames[f].dts) == 0) {
            return ::testing::AssertionFailure()
                   << "frame " << f << (e.lost == 0 ? " (rebuildable)" : " (with loss)")
                   << " still waits after arrival " << a << " at " << chain.now() << " ns";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_P(ImpairedChainProperty, EachFrameLeavesExactOrWithItsExactRecordAndInTime) {
    soak::CallWatchdog watchdog(std::chrono::seconds(120));
    const std::vector<int> played = shapeSeeds();
    const auto n = static_cast<int64_t>(played.size());
    int64_t rebuildable = 0;
    int64_t withLoss = 0;
    for (const int seed : played) {
        SCOPED_TRACE(traceOf(seed));
        const auto guard = watchdog.watch(0, "a seed of the impaired chain");
        sim::SeededRandom rng(static_cast<uint64_t>(seed) * 7919 + 1);
        sim::StreamConfig config = sim::sparseFecConfig(rng.chance(0.5));
        const int32_t mediaPerBlock[] = {1, 2, 3, 5, 8, 10, 20};
        config.fecMediaPerBlock = mediaPerBlock[rng.below(7)];
        config.fecParity = static_cast<int32_t>(1 + rng.below(4));
        config.firstSeq = firstSeqOf(rng);
        const Stream s = sendFrames(config, rng, shape());
        const std::vector<size_t> order = impair(s, rng, kCleanTail);
        const Strays strays = drawStrays(s, order, seed);
        SCOPED_TRACE(strayTrace(strays));
        const std::vector<Expected> expected = model(s, order, [](size_t) { return true; });

        test::QuietChain chain(config);
        std::vector<int64_t> at;
        int64_t now = 0;
        for (size_t a = 0; a < order.size(); ++a) {
            now += arrivalStep(rng);
            chain.advanceTo(now);
            at.push_back(now);
            receive(chain, s, order, strays, a);
            ASSERT_TRUE(leftInTime(chain, s, expected, at, a));
        }
        chain.advanceTo(now + 2 * kBound);
        ASSERT_TRUE(leftInTime(chain, s, expected, at, order.size()));

        std::map<int64_t, const fectest::DeliveredFrame*> left;
        ASSERT_TRUE(test::leftOnceInOrder(chain.out(), s, left));
        for (size_t f = 0; f < expected.size(); ++f) {
            const auto it = left.find(static_cast<int64_t>(f));
            ASSERT_EQ(it != left.end(), expected[f].taken) << "frame " << f;
            if (it == left.end()) {
                continue;
            }
            EXPECT_EQ(it->second->lost, expected[f].lost) << "frame " << f;
            if (expected[f].lost == 0) {
                ++rebuildable;
                EXPECT_EQ(it->second->bytes, s.bytes[f]) << "frame " << f;
            } else {
                ++withLoss;
            }
        }
        if (HasFailure()) {
            break;
        }
    }
    // Both outcomes were exercised.
    EXPECT_GT(rebuildable, n * kCleanTail);
    EXPECT_GT(withLoss, 0);
}

// A camera that restarts its numbering inside an impaired stream: a first run of kRunFrames
// frames, then a second one from another number, or from its first as after a reboot (new frames
// with the first run's pts and dts), with the impairments above across the restart, with and
// without FEC, clear and authenticated. What must hold: no frame twice or out of the order sent,
// none marked clean with wrong bytes; the first run's frames as far as it came before the new
// run; the new run's frames as the newest-rule takes them once the restart must have been
// confirmed (a run of consecutive numbers after the last of the first run) and, when the new
// numbers come near the old ones, once they are past the old newest's reorder depth; and a loss
// count no larger than what never came, came late or was dropped.
constexpr int kRunFrames = 8;
constexpr int64_t kCircle = int64_t{1} << 39;

enum class Restart {
    BackToZero,
    BackIntoTheRun,    // within the reorder depth behind the first run's last number
    BackBeforeTheRun,  // a little before the first run: the new numbers pass the old ones
    Random,
    FarAhead,
    Reboot,  // the first run's first number, and its pts and dts, again: one of sim::reboots()
};
constexpr Restart kRestarts[] = {Restart::BackToZero,       Restart::BackIntoTheRun,
                                 Restart::BackBeforeTheRun, Restart::Random,
                                 Restart::FarAhead,         Restart::Reboot};
const char* const kRestartNames[] = {"back to 0",           "back within the reorder depth",
                                     "back before the run", "random",
                                     "far ahead",           "reboot"};
// The restarts of the numbering alone, without a reboot.
constexpr size_t kNumberingRestarts = 5;

int64_t restartAt(Restart kind, int64_t first, int64_t last, sim::SeededRandom& rng) {
    int64_t at = 0;
    switch (kind) {
        case Restart::BackToZero:
            return 0;
        // Far enough behind to be told from late packets, and from the first run going on.
        case Restart::BackIntoTheRun:
            at = last - 2 * SequenceTracker::NEAR_PROBATION -
                 static_cast<int64_t>(rng.below(SequenceTracker::REORDER_DEPTH -
                                                4 * SequenceTracker::NEAR_PROBATION));
            break;
        case Restart::BackBeforeTheRun:
            at = first - 2 * SequenceTracker::NEAR_PROBATION - static_cast<int64_t>(rng.below(400));
            break;
        case Restart::Random:
            return firstSeqOf(rng);
        case Restart::FarAhead:
            at = last + SequenceTracker::MAX_GAP + 1 + static_cast<int64_t>(rng.below(1 << 30));
            break;
        case Restart::Reboot:
            return first;
    }
    return ((at % kCircle) + kCircle) % kCircle;
}

// Datagrams that a gap count may take for lost: those that never came, and those that came
// after a later one of their run.
int64_t lossBound(const Stream& s, const std::vector<size_t>& order, size_t newRun) {
    std::vector<bool> inOrder(s.sent.size(), false);
    int64_t newest[2] = {-1, -1};
    for (const size_t i : order) {
        const size_t run = i < newRun ? 0 : 1;
        if (s.sent[i].fullSeq > newest[run]) {
            newest[run] = s.sent[i].fullSeq;
            inOrder[i] = true;
        }
    }
    return std::count(inOrder.begin(), inOrder.end(), false);
}

TEST_P(ImpairedChainProperty, RestartIsFollowedAndNothingIsLostSilently) {
    soak::CallWatchdog watchdog(std::chrono::seconds(120));
    const std::vector<int> played = shapeSeeds();
    const auto n = static_cast<int64_t>(played.size());
    int64_t judgedNewRun = 0;
    for (const int seed : played) {
        sim::SeededRandom rng(static_cast<uint64_t>(seed) * 104729 + 3);
        const size_t k = static_cast<size_t>(seed) % std::size(kRestarts);
        const Restart kind = kRestarts[k];
        // Every reboot in turn.
        const sim::Reboot& reboot = sim::reboots()[static_cast<size_t>(seed) /
                                                   std::size(kRestarts) % sim::reboots().size()];
        sim::StreamConfig config = restartConfigOf(rng);
        config.firstSeq = firstSeqOf(rng);
        SCOPED_TRACE(traceOf(seed) + ", restart " + kRestartNames[k] +
                     (kind == Restart::Reboot ? std::string(": ") + reboot.name : "") +
                     (config.usesFec() ? ", FEC" : ", no FEC") +
                     (config.authenticated() ? ", authenticated" : ", clear"));
        const auto guard = watchdog.watch(0, "a seed of the restarted chain");

        Stream s;
        sim::StreamSimulator firstRun(config);
        sendInto(s, firstRun, kRunFrames, rng, shape());
        const size_t newRun = s.sent.size();
        config.firstSeq = restartAt(kind, s.sent.front().fullSeq, s.sent.back().fullSeq, rng);
        if (kind == Restart::Reboot) {
            s.reboot(reboot);
        }
        sim::StreamSimulator secondRun(config);
        sendInto(s, secondRun, kRunFrames, rng, shape());
        // Then a clean tail long enough to confirm any restart once the datagrams delayed into
        // it came.
        size_t tailFrames = 0;
        for (size_t datagrams = 0; datagrams < 2 * SequenceTracker::NEAR_PROBATION + 25;
             ++tailFrames) {
            sendInto(s, secondRun, 1, rng, shape());
            datagrams += static_cast<size_t>(s.frames.back().packetCount);
        }
        const std::vector<size_t> order = impair(s, rng, tailFrames);
        const Strays strays = drawStrays(s, order, seed);
        SCOPED_TRACE(strayTrace(strays));
        const auto isNew = [&](size_t a) { return order[a] >= newRun; };

        // The first run as far as the checker must take it: up to the new run's first arrival.
        size_t firstNew = order.size();
        size_t lastOld = 0;
        for (size_t a = 0; a < order.size(); ++a) {
            if (isNew(a)) {
                firstNew = std::min(firstNew, a);
            } else {
                lastOld = a;
            }
        }
        const std::vector<Expected> oldRun =
            model(s, order, [&](size_t a) { return !isNew(a) && a < firstNew; });
        const int64_t oldNewest = [&] {
            int64_t newest = -1;
            for (size_t a = 0; a < firstNew; ++a) {
                newest = std::max(newest, s.sent[order[a]].fullSeq);
            }
            return newest;
        }();
        // The new run from where it must be followed: a run of consecutive numbers that
        // confirms a restart, after the last datagram of the first run. Frames of which nothing
        // came before that are judged as the newest-rule takes the new run's datagrams.
        size_t settled = order.size();
        for (size_t a = lastOld + 1, length = 0; a < order.size(); ++a) {
            const bool follows =
                length > 0 && s.sent[order[a]].fullSeq == s.sent[order[a - 1]].fullSeq + 1;
            length = follows ? length + 1 : 1;
            if (length == static_cast<size_t>(SequenceTracker::NEAR_PROBATION)) {
                settled = a + 1 - length;
                break;
            }
        }
        // A run from behind the first run's newest that passes it before it is confirmed goes
        // on from the first run: from there on it is followed.
        const auto aheadOfOld = [&](size_t a) {
            return SequenceNumber::distance31(SequenceNumber(oldNewest).seq31(),
                                              SequenceNumber(s.sent[order[a]].fullSeq).seq31()) > 0;
        };
        if (settled < order.size() && !aheadOfOld(settled)) {
            for (size_t a = settled; a < settled + SequenceTracker::NEAR_PROBATION; ++a) {
                if (aheadOfOld(a)) {
                    settled = a;
                    break;
                }
            }
        }
        const std::vector<Expected> newRunModel = model(s, order, isNew);
        // While the new numbers lie within the reorder depth of the newest of the first run, a
        // jump among them may be a straggler of the first run and needs a run of its own: they
        // are followed as above once they are past that depth.
        const auto fromOld = [&](int64_t fullSeq) {
            return SequenceNumber::distance31(SequenceNumber(oldNewest).seq31(),
                                              SequenceNumber(fullSeq).seq31());
        };
        const bool overlaps =
            std::any_of(s.sent.begin() + static_cast<std::ptrdiff_t>(newRun), s.sent.end(),
                        [&](const sim::Datagram& d) {
                            return std::abs(fromOld(d.fullSeq)) < SequenceTracker::REORDER_DEPTH;
                        });
        while (overlaps && settled < order.size() &&
               fromOld(s.sent[order[settled]].fullSeq) < SequenceTracker::REORDER_DEPTH) {
            ++settled;
        }
        std::vector<bool> judged(s.frames.size(), false);
        for (size_t f = kRunFrames; f < s.frames.size(); ++f) {
            judged[f] = true;
        }
        for (size_t a = 0; a < settled && a < order.size(); ++a) {
            judged[static_cast<size_t>(s.sent[order[a]].frameIndex)] = false;
        }

        test::QuietChain chain(config);
        int64_t now = 0;
        for (size_t a = 0; a < order.size(); ++a) {
            now += arrivalStep(rng);
            chain.advanceTo(now);
            receive(chain, s, order, strays, a);
        }
        chain.advanceTo(now + 2 * kBound);

        std::map<int64_t, const fectest::DeliveredFrame*> left;
        ASSERT_TRUE(test::leftOnceInOrder(chain.out(), s, left));
        // Every frame the rules must take leaves, exact when it can be rebuilt.
        for (size_t f = 0; f < s.frames.size(); ++f) {
            const bool isOld = f < static_cast<size_t>(kRunFrames);
            if (!isOld && !judged[f]) {
                continue;
            }
            const Expected& e = isOld ? oldRun[f] : newRunModel[f];
            if (!e.taken) {
                continue;
            }
            const auto it = left.find(static_cast<int64_t>(f));
            // A frame with loss leaves once a later one is taken.
            const bool later = !left.empty() && left.rbegin()->first > static_cast<int64_t>(f);
            if (e.lost > 0 && !e.hasNext && !later) {
                continue;
            }
            ASSERT_NE(it, left.end()) << "frame " << f << " never left";
            if (e.lost == 0) {
                EXPECT_EQ(it->second->lost, 0) << "frame " << f;
                EXPECT_EQ(it->second->bytes, s.bytes[f]) << "frame " << f;
            }
            judgedNewRun += isOld ? 0 : 1;
        }
        // A restart counts no loss of its own, only what was dropped on the way; one that lands
        // a little ahead on the wire's circle cannot be told from a gap, and counts as one.
        const int32_t ahead = SequenceNumber::distance31(
            SequenceNumber(oldNewest).seq31(), SequenceNumber(s.sent[newRun].fullSeq).seq31());
        const int64_t jump = ahead > 0 && ahead <= SequenceTracker::MAX_GAP ? ahead - 1 : 0;
        EXPECT_LE(chain.lostCounted(),
                  lossBound(s, order, newRun) + jump + chain.out().drops(DropReason::LateSequence));
        if (HasFailure()) {
            break;
        }
    }
    // The new runs were followed, not only their clean tails.
    EXPECT_GT(judgedNewRun, n);
}

// A camera that restarts its numbering just behind its newest, within the reorder depth, where
// the run that confirms the restart is stale until its last number: its datagrams are taken
// after all, so every frame of both runs leaves exact, once and in order, with and without FEC,
// clear and authenticated.
TEST_P(ImpairedChainProperty, RestartJustBehindTheNewestLosesNoFrame) {
    soak::CallWatchdog watchdog(std::chrono::seconds(120));
    for (const int seed : shapeSeeds()) {
        sim::SeededRandom rng(static_cast<uint64_t>(seed) * 7919 + 11);
        sim::StreamConfig config = restartConfigOf(rng);
        config.firstSeq = rng.chance(0.3) ? 0 : firstSeqOf(rng);
        // Without FEC, frames of up to five pieces on every other seed (as on USB): only their
        // first carries a header, and the run that confirms the restart counts headers.
        const bool pieces = !config.usesFec() && seed % 2 == 1;
        const int64_t piecesPerFrame = pieces ? 5 : 1;
        if (pieces) {
            config.noFecDatagramSize = 1000;
        }
        SCOPED_TRACE(traceOf(seed) + (config.usesFec() ? ", FEC" : ", no FEC") +
                     (pieces ? " in pieces" : "") +
                     (config.authenticated() ? ", authenticated" : ", clear"));
        const auto guard = watchdog.watch(0, "a seed of the chain restarted near behind");

        Stream s;
        sim::StreamSimulator firstRun(config);
        sendInto(s, firstRun, static_cast<int>(1 + rng.below(40)), rng, shape());
        // Far enough behind that the confirming run does not reach the newest.
        const int64_t nearest = SequenceTracker::NEAR_PROBATION * piecesPerFrame;
        const int64_t back =
            nearest + static_cast<int64_t>(rng.below(SequenceTracker::REORDER_DEPTH - nearest));
        config.firstSeq = ((s.sent.back().fullSeq - back) % kCircle + kCircle) % kCircle;
        sim::StreamSimulator secondRun(config);
        sendInto(s, secondRun, static_cast<int>(20 + rng.below(20)), rng, shape());

        test::QuietChain chain(config);
        int64_t now = 0;
        for (const sim::Datagram& d : s.sent) {
            now += static_cast<int64_t>(rng.below(200'000));
            chain.advanceTo(now);
            chain.receive(d);
        }
        chain.advanceTo(now + 2 * kBound);

        std::vector<int64_t> dts;
        for (const fectest::DeliveredFrame& f : chain.out().delivered) {
            dts.push_back(f.dts);
            ASSERT_GE(f.dts, 0);
            const auto index = static_cast<size_t>(f.dts);
            ASSERT_LT(index, s.frames.size());
            EXPECT_EQ(f.pts, s.frames[index].pts) << "frame " << index;
            EXPECT_EQ(f.lost, 0) << "frame " << index;
            EXPECT_EQ(f.bytes, s.bytes[index]) << "frame " << index;
        }
        std::vector<int64_t> sent;
        for (const sim::SentFrame& f : s.frames) {
            sent.push_back(f.dts);
        }
        EXPECT_EQ(dts, sent);
        EXPECT_EQ(chain.out().drops(DropReason::LateSequence), 0);
        if (HasFailure()) {
            break;
        }
    }
}

// The frames of the last run that land at numbers taken just before it, when fewer than
// PROBATION of its datagrams come there before its first at a number not taken: the sequence
// goes on from that one, and those beside it are lost as strays.
std::set<int64_t> lostBeside(const Stream& s, const std::vector<size_t>& order, size_t lastRun) {
    std::set<int64_t> taken;
    size_t before = 0;
    bool counting = true;
    for (const size_t i : order) {
        const int64_t seq31 = SequenceNumber(s.sent[i].fullSeq).seq31();
        if (i < lastRun) {
            taken.insert(seq31);
        } else if (counting && taken.count(seq31) != 0) {
            ++before;
        } else {
            counting = false;
        }
    }
    std::set<int64_t> frames;
    for (size_t i = lastRun;
         before > 0 && before < static_cast<size_t>(SequenceTracker::PROBATION) &&
         i < s.sent.size();
         ++i) {
        if (taken.count(SequenceNumber(s.sent[i].fullSeq).seq31()) != 0) {
            frames.insert(s.sent[i].frameIndex);
        }
    }
    return frames;
}

// A camera that restarts its numbering again and again, each run a few frames, of every kind
// above, to the numbers it just used and now and then as after a reboot (its first run's first
// number, its first run's pts), some cutting a frame short, with the impairments above
// across every restart (stale datagrams of a run before among them). What must hold: no frame
// twice or out of the order sent, none marked clean with wrong bytes, the clean tail followed
// whatever came before, and a loss count no larger than what never came, came late or was
// dropped.
// One seed of the test below: its failures return at once.
void checkRepeatedRestarts(int seed, const sim::StreamShape& shape, soak::CallWatchdog& watchdog) {
    sim::SeededRandom rng(static_cast<uint64_t>(seed) * 6151 + 29);
    // Drawn apart, so that a seed plays what it played before reboots were among the restarts.
    sim::SeededRandom rebootDraws(static_cast<uint64_t>(seed) * 4243 + 17);
    sim::StreamConfig config = restartConfigOf(rng);
    config.firstSeq = firstSeqOf(rng);
    SCOPED_TRACE(std::string(shape.name) + ", seed " + std::to_string(seed) +
                 (config.usesFec() ? ", FEC" : ", no FEC") +
                 (config.authenticated() ? ", authenticated" : ", clear"));
    const auto guard = watchdog.watch(0, "a seed of the repeatedly restarted chain");

    Stream s;
    // Overlapping runs that a reboot among them stamps with the very pts and dts of earlier
    // frames cannot always be told apart (README): here a reboot stamps pts from the start.
    s.dtsGoesOn = true;
    std::vector<size_t> runStarts;  // index in s.sent of each run's first datagram
    const int runs = static_cast<int>(2 + rng.below(4));
    int reboots = 0;
    std::unique_ptr<sim::StreamSimulator> camera;
    for (int run = 0; run < runs; ++run) {
        if (run > 0) {
            const int64_t first = s.sent[runStarts.back()].fullSeq;
            const int64_t last = s.sent.back().fullSeq;
            config.firstSeq = rng.chance(0.2) ? first
                                              : restartAt(kRestarts[rng.below(kNumberingRestarts)],
                                                          first, last, rng);
            if (rebootDraws.chance(0.15)) {
                config.firstSeq = s.sent.front().fullSeq;
                // Every reboot in turn.
                s.reboot(
                    sim::reboots()[static_cast<size_t>(seed + reboots) % sim::reboots().size()]);
                ++reboots;
            }
        }
        camera = std::make_unique<sim::StreamSimulator>(config);
        runStarts.push_back(s.sent.size());
        sendInto(s, *camera, static_cast<int>(1 + rng.below(6)), rng, shape);
        // Now and then the camera stops in the middle of its last frame.
        const int32_t count = s.frames.back().packetCount;
        if (run + 1 < runs && count > 1 && rng.chance(0.3)) {
            const auto keep = static_cast<size_t>(1 + rng.below(count - 1));
            s.sent.resize(s.sent.size() - static_cast<size_t>(count) + keep);
        }
    }
    SCOPED_TRACE("restarts: " + std::to_string(runs - 1) +
                 ", reboots among them: " + std::to_string(reboots));
    size_t tailFrames = 0;
    for (size_t datagrams = 0; datagrams < 2 * SequenceTracker::NEAR_PROBATION + 25; ++tailFrames) {
        sendInto(s, *camera, 1, rng, shape);
        datagrams += static_cast<size_t>(s.frames.back().packetCount);
    }
    const std::vector<size_t> order = impair(s, rng, tailFrames);
    const Strays strays = drawStrays(s, order, seed);
    SCOPED_TRACE(strayTrace(strays));

    test::QuietChain chain(config);
    int64_t now = 0;
    for (size_t a = 0; a < order.size(); ++a) {
        now += arrivalStep(rng);
        chain.advanceTo(now);
        receive(chain, s, order, strays, a);
    }
    chain.advanceTo(now + 2 * kBound);

    std::map<int64_t, const fectest::DeliveredFrame*> left;
    ASSERT_TRUE(
        test::leftOnceInOrder(chain.out(), s, left, test::framesSharingNumbers(s, runStarts)));
    // Nothing swallowed silently: a datagram that came, of a frame that never left, was dropped
    // with its reason.
    std::set<size_t> arrivedOfLost;
    for (const size_t i : order) {
        if (left.count(s.sent[i].frameIndex) == 0) {
            arrivedOfLost.insert(i);
        }
    }
    int64_t drops = 0;
    for (int32_t reason = 0; reason < kDropReasonCount; ++reason) {
        drops += chain.out().drops(static_cast<DropReason>(reason));
    }
    EXPECT_LE(static_cast<int64_t>(arrivedOfLost.size()), drops);
    const std::set<int64_t> besideFrames = lostBeside(s, order, runStarts.back());
    for (size_t f = s.frames.size() - tailFrames; f < s.frames.size(); ++f) {
        if (besideFrames.count(static_cast<int64_t>(f)) != 0) {
            continue;
        }
        const auto it = left.find(static_cast<int64_t>(f));
        ASSERT_NE(it, left.end()) << "tail frame " << f << " never left";
        EXPECT_EQ(it->second->lost, 0) << "tail frame " << f;
    }
    // What a gap count may take for lost: per run, what never came or came after a later
    // one of its run; and a run that lands a little ahead of the one before counts a gap.
    std::vector<int64_t> newest(runStarts.size(), -1);
    std::vector<bool> inOrder(s.sent.size(), false);
    const auto runOfDatagram = [&](size_t i) {
        return static_cast<size_t>(std::upper_bound(runStarts.begin(), runStarts.end(), i) -
                                   runStarts.begin() - 1);
    };
    for (const size_t i : order) {
        int64_t& runNewest = newest[runOfDatagram(i)];
        if (s.sent[i].fullSeq > runNewest) {
            runNewest = s.sent[i].fullSeq;
            inOrder[i] = true;
        }
    }
    int64_t bound = std::count(inOrder.begin(), inOrder.end(), false) +
                    chain.out().drops(DropReason::LateSequence);
    // The sequence followed may be any run before, where the runs between were never
    // confirmed; or a later one, which a late datagram of a run before then seems to go on
    // from: numbers alone tell no straggler from a jump ahead.
    const auto jumpTo = [&](size_t from, size_t to) {
        const int32_t ahead =
            SequenceNumber::distance31(SequenceNumber(s.sent[from].fullSeq).seq31(),
                                       SequenceNumber(s.sent[to].fullSeq).seq31());
        return ahead > 0 && ahead <= SequenceTracker::MAX_GAP ? int64_t{ahead} - 1 : int64_t{0};
    };
    for (size_t r = 1; r < runStarts.size(); ++r) {
        int64_t jump = 0;
        for (size_t q = 1; q <= r; ++q) {
            jump = std::max(jump, jumpTo(runStarts[q] - 1, runStarts[r]));
        }
        bound += jump;
    }
    for (size_t r = 0; r + 1 < runStarts.size(); ++r) {
        int64_t jump = 0;
        for (size_t q = r + 1; q < runStarts.size(); ++q) {
            jump = std::max(jump, jumpTo(runStarts[q], runStarts[r + 1] - 1));
        }
        bound += jump;
    }
    EXPECT_LE(chain.lostCounted(), bound);
}

TEST_P(ImpairedChainProperty, RepeatedRestartsKeepFramesExactOnceAndInOrder) {
    soak::CallWatchdog watchdog(std::chrono::seconds(120));
    for (const int seed : shapeSeeds()) {
        checkRepeatedRestarts(seed, shape(), watchdog);
        if (HasFailure()) {
            break;
        }
    }
}

// A clean stream (nothing lost, repeated or swapped) whose camera restarts once and then simply
// stops: every frame of both runs leaves once, in order and exact, and nothing is counted lost
// but a jump ahead.
// The restart is followed by its own numbers; the end of the stream confirms nothing, so what
// waits in a run then must already have been taken.
enum class CleanRestart {
    ToZeroPtsAgain,      // to number 0, pts from the start, dts going on
    ToZeroPtsDtsAgain,   // to number 0, pts and dts from the start
    Reboot,              // the first number, pts and dts: the reboots with new bytes
    RebootBiggerPieces,  // the same, frames bigger, without FEC in pieces of 1,000 bytes
};

struct CleanRestartCase {
    const char* name;
    CleanRestart kind;
};

constexpr CleanRestartCase kCleanRestarts[] = {
    {"restart to 0, pts again", CleanRestart::ToZeroPtsAgain},
    {"restart to 0, pts and dts again", CleanRestart::ToZeroPtsDtsAgain},
    {"reboot", CleanRestart::Reboot},
    {"reboot, bigger frames in pieces without FEC", CleanRestart::RebootBiggerPieces},
};

constexpr int kCleanSeeds = 20;
constexpr int kCleanFrames = 120;

// One seed of a row: its failures return at once.
void checkCleanRestart(const CleanRestartCase& row, int seed, soak::CallWatchdog& watchdog) {
    sim::SeededRandom rng(static_cast<uint64_t>(seed) * 7727 + 41);
    sim::StreamConfig config = restartConfigOf(rng);
    config.firstSeq = rng.chance(0.3) ? 0 : firstSeqOf(rng);
    const bool pieces = row.kind == CleanRestart::RebootBiggerPieces;
    if (pieces) {
        config.fecMediaPerBlock = 0;
        config.fecParity = 0;
        config.noFecDatagramSize = 1000;
    }
    // The reboots with new bytes, the first four kinds (a static scene may send a parity
    // datagram again byte for byte: a repeat); in pieces the bigger ones.
    const std::vector<sim::Reboot>& kinds = sim::reboots();
    const sim::Reboot& reboot =
        kinds[pieces ? 1 + static_cast<size_t>(seed) % 3 : static_cast<size_t>(seed) % 4];
    // A first run long enough that the restart lands well behind its newest: a restart at the
    // newest or one or two behind it is taken for strays (SequenceTracker). In pieces, frames
    // bigger than the first run's reach past its newest once it had three frames.
    const int firstFrames = static_cast<int>(pieces ? 3 + rng.below(kCleanFrames - 23)
                                                    : 12 + rng.below(kCleanFrames - 32));
    SCOPED_TRACE(std::string(row.name) + ", seed " + std::to_string(seed) + ": " + reboot.name +
                 (config.usesFec() ? ", FEC " + std::to_string(config.fecMediaPerBlock) + " + " +
                                         std::to_string(config.fecParity)
                                   : std::string(", no FEC")) +
                 (config.authenticated() ? ", authenticated" : ", clear") + ", first run " +
                 std::to_string(firstFrames) + " frames from " + std::to_string(config.firstSeq));
    const auto guard = watchdog.watch(0, "a seed of the cleanly restarted chain");

    Stream s;
    s.dtsGoesOn = row.kind == CleanRestart::ToZeroPtsAgain;
    sim::StreamSimulator firstRun(config);
    sendInto(s, firstRun, firstFrames, rng);
    const bool toZero =
        row.kind == CleanRestart::ToZeroPtsAgain || row.kind == CleanRestart::ToZeroPtsDtsAgain;
    config.firstSeq = toZero ? 0 : s.sent.front().fullSeq;
    s.reboot(reboot);
    const size_t restartAt = s.sent.size();
    sim::StreamSimulator secondRun(config);
    sendInto(s, secondRun, kCleanFrames - firstFrames, rng);

    test::QuietChain chain(config);
    int64_t now = 0;
    for (const sim::Datagram& d : s.sent) {
        now += arrivalStep(rng);
        chain.advanceTo(now);
        chain.receive(d);
    }
    chain.advanceTo(now + 2 * kBound);

    const std::vector<fectest::DeliveredFrame>& left = chain.out().delivered;
    for (size_t i = 0; i < left.size() && i < s.frames.size(); ++i) {
        ASSERT_EQ(left[i].dts, s.frames[i].dts) << "frame " << i << " of " << s.frames.size();
        ASSERT_EQ(left[i].pts, s.frames[i].pts) << "frame " << i;
        ASSERT_EQ(left[i].lost, 0) << "frame " << i;
        ASSERT_EQ(left[i].bytes, s.bytes[i]) << "frame " << i;
    }
    ASSERT_EQ(left.size(), s.frames.size());
    // Only a restart that lands a little ahead on the wire's circle counts: numbers alone cannot
    // tell it from a gap.
    const int32_t ahead =
        SequenceNumber::distance31(SequenceNumber(s.sent[restartAt - 1].fullSeq).seq31(),
                                   SequenceNumber(s.sent[restartAt].fullSeq).seq31());
    const int64_t jump = ahead > 0 && ahead <= SequenceTracker::MAX_GAP ? ahead - 1 : 0;
    EXPECT_EQ(chain.lostCounted(), jump);
}

TEST(CleanRestartChain, EveryFrameOfBothRunsLeavesOnceExactAndNothingIsCounted) {
    soak::CallWatchdog watchdog(std::chrono::seconds(120));
    for (const CleanRestartCase& row : kCleanRestarts) {
        for (int seed = 0; seed < kCleanSeeds; ++seed) {
            checkCleanRestart(row, seed, watchdog);
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ImpairedChainProperty,
                         ::testing::Range<size_t>(0, sim::streamShapes().size()), test::shapeName);

}  // namespace
}  // namespace tamor
