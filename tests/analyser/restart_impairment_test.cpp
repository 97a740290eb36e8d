// A camera that restarts its numbering, with one ordinary impairment (a loss, a duplicate, a
// swap with the next, a stray copy: its header, other payload bytes) at every place k among the
// first datagrams of the new run, or the first run's last two swapped, or its last again after
// the new run's k-th, through the stages' cores (QuietChain): far back, back within the reorder
// depth among numbers never taken, just behind the newest, to the numbers of its last frame, to
// the first number of a frame cut in the middle, and reboots (its first run's numbers, pts and
// dts again, with new frames of the same sizes or bigger, or a static scene: the frames before
// with a few bytes changed); with FEC 8 + 2 and without, clear and authenticated; with every
// stream shape's pts. An impairment costs a restart what it costs a stream without one: with FEC
// nothing, without FEC at most the frame of the lost or late datagram, counted (a frame the
// camera sent without FEC in a stream with FEC as in one without), and no more counted lost than
// that datagram; a stray copy costs nothing. Every frame leaves once, in the order sent, exact
// when marked clean; every frame of the first run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rxlib/data/sequence_tracker.h"
#include "rxlib/utils/frame_wake_gate.h"
#include "tests/analyser/camera_runs.h"
#include "tests/analyser/quiet_chain.h"
#include "tests/soak/call_watchdog.h"
#include "testsupport/impairment.h"
#include "testsupport/seeded_random.h"
#include "testsupport/sparse_fec_stream.h"
#include "testsupport/stream_shapes.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

constexpr int kFirstRunFrames = 12;
constexpr int64_t kFirstSeq = 100'000;
constexpr int64_t kCircle = int64_t{1} << 39;

enum class Restart {
    FarBack,
    NearBackNeverTaken,
    JustBehind,
    ToTheSameNumbers,
    CutMidFrame,
    Reboot
};
// LastTwoSwapped: the first run's last two datagrams, just before the restart. OldDuplicate:
// the first run's last datagram again, after the new run's datagram k. Stray: a copy of the new
// run's datagram k with its header and every payload byte changed, right after it.
enum class Impairment { Loss, Duplicate, Swap, LastTwoSwapped, OldDuplicate, Stray };

struct RestartKind {
    Restart restart;
    const char* name;
    const sim::Reboot* reboot = nullptr;
};
// Every restart of the numbering, then every reboot.
const std::vector<RestartKind>& restartKinds() {
    static const std::vector<RestartKind> kinds = [] {
        std::vector<RestartKind> all = {
            {Restart::FarBack, "far back"},
            {Restart::NearBackNeverTaken, "500 behind, numbers never taken"},
            {Restart::JustBehind, "two behind the newest"},
            {Restart::ToTheSameNumbers, "to the numbers of its last frame"},
            {Restart::CutMidFrame, "cut in the middle of a frame, again from its first number"},
        };
        for (const sim::Reboot& reboot : sim::reboots()) {
            all.push_back({Restart::Reboot, reboot.name, &reboot});
        }
        return all;
    }();
    return kinds;
}
const char* const kImpairmentNames[] = {"loss",
                                        "duplicate",
                                        "swap",
                                        "the first run's last two swapped",
                                        "the first run's last again",
                                        "a stray copy"};

struct Scene {
    test::CameraRuns s;
    size_t newRun = 0;          // index in s.sent of the new run's first datagram
    int64_t cutFrame = -1;      // the frame cut by the restart, if any
    std::vector<size_t> order;  // past s.sent: strays
    std::vector<sim::Datagram> strays;
    std::set<int64_t> impairedFrames;  // of the datagrams lost, or swapped
    // A restart just behind the newest whose datagram past the newest came before it had
    // PROBATION there: that one is the old sequence's next, and those behind it are lost as
    // strays. Their frames, how many numbers those that came before it span (counted lost when
    // two or more came: one cannot be told from a stray), and how many nothing tells were sent.
    std::set<int64_t> besideFrames;
    int64_t lostBeside = 0;
    int64_t untoldBeside = 0;
};

// The new run's datagrams at or behind the first run's newest number, when fewer than PROBATION
// of them come before its first past that number: lost beside the sequence, which goes on.
void markLostBeside(Scene& scene, size_t firstRunSent) {
    const std::vector<sim::Datagram>& sent = scene.s.sent;
    int64_t newest = sent[0].fullSeq;
    for (size_t i = 0; i < firstRunSent; ++i) {
        newest = std::max(newest, sent[i].fullSeq);
    }
    const auto behind = [&](size_t i) {
        const int64_t d = newest - sent[i].fullSeq;
        return d >= 0 && d < SequenceTracker::REORDER_DEPTH;
    };
    std::set<int64_t> before;
    for (const size_t i : scene.order) {
        // The first run's, and stray copies (past sent), are none of the new run's.
        if (i < scene.newRun || i >= sent.size()) {
            continue;
        }
        if (!behind(i)) {
            break;
        }
        before.insert(sent[i].fullSeq);
    }
    if (before.empty() || before.size() >= static_cast<size_t>(SequenceTracker::PROBATION)) {
        return;
    }
    std::set<int64_t> numbers;
    for (size_t i = scene.newRun; i < sent.size(); ++i) {
        if (behind(i)) {
            scene.besideFrames.insert(sent[i].frameIndex);
            numbers.insert(sent[i].fullSeq);
        }
    }
    scene.lostBeside = before.size() < 2 ? 0 : *before.rbegin() - *before.begin() + 1;
    scene.untoldBeside = static_cast<int64_t>(numbers.size()) - scene.lostBeside;
}

sim::StreamConfig configOf(bool fec, bool authenticated) {
    sim::StreamConfig config = sim::sparseFecConfig(authenticated);
    config.fecMediaPerBlock = fec ? 8 : 0;
    config.fecParity = fec ? 2 : 0;
    config.firstSeq = kFirstSeq;
    return config;
}

Scene sceneOf(const RestartKind& kind, Impairment impairment, size_t k, sim::StreamConfig config,
              const sim::StreamShape& shape) {
    Scene scene;
    const Restart restart = kind.restart;
    sim::SeededRandom rng(static_cast<uint64_t>(k) * 31 + static_cast<uint64_t>(restart));
    sim::StreamSimulator firstRun(config);
    test::sendInto(scene.s, firstRun, kFirstRunFrames, rng, shape);
    const sim::SentFrame& last = scene.s.frames.back();
    const int64_t lastFirst = scene.s.sent[scene.s.sent.size() - last.packetCount].fullSeq;
    size_t firstRunSent = scene.s.sent.size();
    int64_t at = 0;
    switch (restart) {
        case Restart::FarBack:
            at = 0;
            break;
        case Restart::NearBackNeverTaken:
            at = scene.s.sent.back().fullSeq - 500;
            break;
        case Restart::JustBehind:
            at = scene.s.sent.back().fullSeq - 2;
            break;
        case Restart::ToTheSameNumbers:
            at = lastFirst;
            break;
        case Restart::CutMidFrame:
            at = lastFirst;
            firstRunSent -= static_cast<size_t>(last.packetCount) / 2;
            scene.cutFrame = kFirstRunFrames - 1;
            break;
        case Restart::Reboot:
            at = scene.s.sent.front().fullSeq;
            scene.s.reboot(*kind.reboot);
            break;
    }
    config.firstSeq = (at % kCircle + kCircle) % kCircle;
    sim::StreamSimulator secondRun(config);
    const int newFrames = config.usesFec() ? 20 : 3 * SequenceTracker::NEAR_PROBATION;
    scene.newRun = scene.s.sent.size();
    test::sendInto(scene.s, secondRun, newFrames, rng, shape);

    for (size_t i = 0; i < firstRunSent; ++i) {
        scene.order.push_back(i);
    }
    if (impairment == Impairment::LastTwoSwapped) {
        std::swap(scene.order[firstRunSent - 1], scene.order[firstRunSent - 2]);
        scene.impairedFrames.insert(scene.s.sent[firstRunSent - 1].frameIndex);
        scene.impairedFrames.insert(scene.s.sent[firstRunSent - 2].frameIndex);
    }
    for (size_t i = scene.newRun; i < scene.s.sent.size(); ++i) {
        const size_t place = i - scene.newRun;
        if (place == k && impairment == Impairment::Loss) {
            scene.impairedFrames.insert(scene.s.sent[i].frameIndex);
            continue;
        }
        if (place == k + 1 && impairment == Impairment::Swap) {
            // Either may be the one that comes too late.
            scene.impairedFrames.insert(scene.s.sent[i - 1].frameIndex);
            scene.impairedFrames.insert(scene.s.sent[i].frameIndex);
            scene.order.insert(scene.order.end() - 1, i);
            continue;
        }
        scene.order.push_back(i);
        if (place == k && impairment == Impairment::Duplicate) {
            scene.order.push_back(i);
        }
        if (place == k && impairment == Impairment::OldDuplicate) {
            scene.order.push_back(firstRunSent - 1);
        }
        if (place == k && impairment == Impairment::Stray) {
            scene.order.push_back(scene.s.sent.size() + scene.strays.size());
            scene.strays.push_back(sim::strayCopyOf(scene.s.sent[i]));
        }
    }
    markLostBeside(scene, firstRunSent);
    return scene;
}

// The datagrams in this order, 50 us apart, then the clock on past every stage's bound. A place
// past s.sent is one of strays.
void play(test::QuietChain& chain, const test::CameraRuns& s, const std::vector<size_t>& order,
          const std::vector<sim::Datagram>& strays = {}) {
    int64_t now = 0;
    for (const size_t i : order) {
        now += 50'000;
        chain.advanceTo(now);
        chain.receive(i < s.sent.size() ? s.sent[i] : strays[i - s.sent.size()]);
    }
    chain.advanceTo(now + 2 * FrameWakeGate::kQuietBoundNs);
}

// The frames that left marked clean, by index; a failure where a frame left twice or out of the
// order sent, or marked clean without its bytes.
std::set<size_t> exactFrames(const test::QuietChain& chain, const test::CameraRuns& s) {
    std::map<int64_t, const fectest::DeliveredFrame*> left;
    EXPECT_TRUE(test::leftOnceInOrder(chain.out(), s, left));
    std::set<size_t> exact;
    for (const auto& [index, frame] : left) {
        if (frame->lost == 0) {
            exact.insert(static_cast<size_t>(index));
        }
    }
    return exact;
}

// Every test plays each stream shape's pts.
class RestartImpairment : public ::testing::TestWithParam<size_t> {
  protected:
    const sim::StreamShape& shape() const { return sim::streamShapes()[GetParam()]; }
    bool growing() const { return &shape() == &sim::growingShape(); }
    // The growing shape plays every case; the others, for CI time, a few places (placesOf),
    // each clear or authenticated in turn.
    bool plays(size_t k, bool authenticated) const {
        return growing() || everyPlaceAsked() || authenticated == ((k + GetParam()) % 2 == 1);
    }
    // TAMOR_RESTART_EVERY_PLACE=1 plays every place of every impairment, clear and authenticated,
    // for every shape: the long check beside CI.
    static bool everyPlaceAsked() {
        const char* text = std::getenv("TAMOR_RESTART_EVERY_PLACE");
        return text != nullptr && std::string(text) == "1";
    }
};

// The places k among the new run's first datagrams, up to last, that a shape plays: for all but
// the growing shape those around a restart's confirmation.
std::vector<size_t> placesOf(size_t last, bool everyPlace) {
    std::vector<size_t> places;
    for (size_t k = 0; k <= last; ++k) {
        if (everyPlace || k <= 2 || k == static_cast<size_t>(SequenceTracker::PROBATION) ||
            k == static_cast<size_t>(SequenceTracker::NEAR_PROBATION) - 1) {
            places.push_back(k);
        }
    }
    return places;
}

TEST_P(RestartImpairment, AnImpairmentAmongTheFirstDatagramsCostsWhatItCostsMidStream) {
    soak::CallWatchdog watchdog(std::chrono::seconds(120));
    for (const bool fec : {true, false}) {
        for (const bool authenticated : {false, true}) {
            for (const RestartKind& kind : restartKinds()) {
                // Without FEC a frame is one datagram: there is nothing to cut.
                if (!fec && kind.restart == Restart::CutMidFrame) {
                    continue;
                }
                for (const Impairment impairment :
                     {Impairment::Loss, Impairment::Duplicate, Impairment::Swap,
                      Impairment::LastTwoSwapped, Impairment::OldDuplicate, Impairment::Stray}) {
                    const size_t places = impairment == Impairment::LastTwoSwapped ? 0
                                          : impairment == Impairment::OldDuplicate
                                              ? SequenceTracker::PROBATION + 1
                                              : SequenceTracker::NEAR_PROBATION;
                    // A stray copy and a static scene, for CI time, only around a restart's
                    // confirmation.
                    const bool scene = kind.reboot != nullptr && kind.reboot->scene != nullptr;
                    const bool everyPlace =
                        everyPlaceAsked() ||
                        (growing() && impairment != Impairment::Stray && !scene);
                    for (const size_t k : placesOf(places, everyPlace)) {
                        if (!plays(k, authenticated)) {
                            continue;
                        }
                        // Frames of one datagram, the new run's first two swapped where the
                        // old newest was: its second is the old run's next as far as anything
                        // tells, and is taken before its first.
                        if (!fec && kind.restart == Restart::ToTheSameNumbers &&
                            impairment == Impairment::Swap && k == 0) {
                            continue;
                        }
                        const std::string name =
                            std::string(shape().name) + ", " + kind.name + ", " +
                            kImpairmentNames[static_cast<int>(impairment)] + " at " +
                            std::to_string(k) + (fec ? ", FEC" : ", no FEC") +
                            (authenticated ? ", authenticated" : ", clear");
                        SCOPED_TRACE(name);
                        const auto guard = watchdog.watch(0, name.c_str());
                        const sim::StreamConfig config = configOf(fec, authenticated);
                        const Scene scene = sceneOf(kind, impairment, k, config, shape());
                        const test::CameraRuns& s = scene.s;

                        test::QuietChain chain(config);
                        play(chain, s, scene.order, scene.strays);

                        std::map<int64_t, const fectest::DeliveredFrame*> left;
                        ASSERT_TRUE(test::leftOnceInOrder(chain.out(), s, left));
                        for (const auto& [index, f] : left) {
                            const bool mayLose =
                                index == scene.cutFrame || scene.besideFrames.count(index) != 0;
                            if (!mayLose || f->lost == 0) {
                                EXPECT_EQ(f->lost, 0) << "frame " << index;
                                EXPECT_EQ(f->bytes, s.bytes[static_cast<size_t>(index)])
                                    << "frame " << index;
                            }
                        }
                        int64_t missing = 0;
                        for (int64_t f = 0; f < static_cast<int64_t>(s.frames.size()); ++f) {
                            if (left.count(f) != 0) {
                                continue;
                            }
                            ++missing;
                            // A frame the camera sent without FEC, in a stream with FEC too.
                            const bool sentWithoutFec =
                                s.frames[static_cast<size_t>(f)].blocks.empty();
                            const bool mayMiss =
                                (sentWithoutFec && scene.impairedFrames.count(f) != 0) ||
                                scene.besideFrames.count(f) != 0;
                            EXPECT_TRUE(mayMiss) << "frame " << f << " never left";
                        }
                        const auto beside = static_cast<int64_t>(scene.besideFrames.size());
                        EXPECT_LE(missing, 1 + beside);
                        // Nothing is lost silently, but for the new run's very first
                        // datagram, and those lost beside the sequence that nothing tells of:
                        // no number tells that they were ever sent.
                        if (k > 0 || impairment != Impairment::Loss) {
                            EXPECT_LE(missing, chain.lostCounted() + scene.untoldBeside);
                        }
                        // Nor is more counted than the datagram lost, or the one that came late,
                        // and those lost beside the sequence.
                        const bool repeatOnly = impairment == Impairment::Duplicate ||
                                                impairment == Impairment::OldDuplicate ||
                                                impairment == Impairment::Stray;
                        EXPECT_LE(chain.lostCounted(), (repeatOnly ? 0 : 1) + scene.lostBeside);
                        if (HasFailure()) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

// Restarts that follow one another, or a stray before one: no run waits on another. A first run,
// then for each restart its frames (the last datagram of all but the last restart lost) from a
// number `back` behind the newest sent; every frame of the last restart leaves exact, and none
// out of the order sent.
TEST_P(RestartImpairment, NoRunWaitsOnAnother) {
    struct Case {
        const char* name;
        int64_t strayBack;           // a datagram this far behind the newest first; 0: none
        std::vector<int64_t> backs;  // each restart, behind the newest sent before it
        int shortFrames;             // frames of each restart but the last
    };
    const Case cases[] = {
        {"a stray 2,000 late, then a restart 300 behind", 2000, {300}, 0},
        {"a short restart losing its last datagram, then another 300 behind", 0, {300, 300}, 1},
        {"a short restart, then another just behind it", 0, {300, 5}, 2},
        {"three restarts among numbers never taken", 0, {600, 700, 800}, 2},
    };
    for (const bool fec : {true, false}) {
        for (const bool authenticated : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(shape().name) + ", " + c.name +
                             (fec ? ", FEC" : ", no FEC") +
                             (authenticated ? ", authenticated" : ", clear"));
                sim::StreamConfig config = configOf(fec, authenticated);
                sim::SeededRandom rng(7);
                test::CameraRuns s;
                sim::StreamSimulator first(config);
                test::sendInto(s, first, kFirstRunFrames, rng, shape());
                std::vector<size_t> order(s.sent.size());
                for (size_t i = 0; i < order.size(); ++i) {
                    order[i] = i;
                }
                // The newest number the previous run brought, the stray aside.
                int64_t newest = s.sent.back().fullSeq;
                if (c.strayBack > 0) {
                    sim::StreamConfig stray = config;
                    stray.firstSeq = newest - c.strayBack;
                    sim::StreamSimulator camera(stray);
                    test::CameraRuns straySent;
                    test::sendInto(straySent, camera, 1, rng, shape());
                    s.sent.push_back(straySent.sent.front());
                    s.sent.back().frameIndex = -1;
                    order.push_back(s.sent.size() - 1);
                }
                size_t lastRun = 0;
                for (size_t r = 0; r < c.backs.size(); ++r) {
                    const bool last = r + 1 == c.backs.size();
                    config.firstSeq = newest - c.backs[r];
                    sim::StreamSimulator camera(config);
                    lastRun = s.frames.size();
                    const size_t from = s.sent.size();
                    const int frames =
                        last ? (fec ? 20 : 3 * SequenceTracker::NEAR_PROBATION) : c.shortFrames;
                    test::sendInto(s, camera, frames, rng, shape());
                    for (size_t i = from; i < s.sent.size() - (last ? 0 : 1); ++i) {
                        order.push_back(i);
                        newest = s.sent[i].fullSeq;
                    }
                }
                test::QuietChain chain(config);
                play(chain, s, order);
                const std::set<size_t> exact = exactFrames(chain, s);
                for (size_t f = lastRun; f < s.frames.size(); ++f) {
                    EXPECT_EQ(exact.count(f), 1U) << "frame " << f;
                }
            }
        }
    }
}

// A restart just behind the newest whose sixteenth datagram, the one that confirms it, comes only
// after the first eleven of a later restart: the first is taken once confirmed, and the later one
// goes on being followed; each run's frames leave exact, once, and in the order sent.
TEST_P(RestartImpairment, ARunConfirmedLateKeepsALaterRestartFollowed) {
    for (const bool fec : {true, false}) {
        for (const bool authenticated : {false, true}) {
            SCOPED_TRACE(std::string(shape().name) + (fec ? ", FEC" : ", no FEC") +
                         (authenticated ? ", authenticated" : ", clear"));
            sim::StreamConfig config = configOf(fec, authenticated);
            sim::SeededRandom rng(11);
            test::CameraRuns s;
            sim::StreamSimulator first(config);
            test::sendInto(s, first, kFirstRunFrames, rng, shape());
            const int64_t newest = s.sent.back().fullSeq;
            std::vector<size_t> order(s.sent.size());
            for (size_t i = 0; i < order.size(); ++i) {
                order[i] = i;
            }
            // The first restart stops after the datagrams that confirm it.
            config.firstSeq = newest - 300;
            sim::StreamSimulator earlier(config);
            const size_t earlierFrom = s.sent.size();
            const auto confirming = static_cast<size_t>(SequenceTracker::NEAR_PROBATION);
            while (s.sent.size() - earlierFrom < confirming) {
                test::sendInto(s, earlier, 1, rng, shape());
            }
            s.sent.resize(earlierFrom + confirming);
            const size_t laterFrames = s.frames.size();
            config.firstSeq = newest - 900;
            sim::StreamSimulator later(config);
            const size_t laterFrom = s.sent.size();
            test::sendInto(s, later, fec ? 12 : 3 * SequenceTracker::NEAR_PROBATION, rng, shape());
            for (size_t i = earlierFrom; i + 1 < laterFrom; ++i) {
                order.push_back(i);
            }
            for (size_t i = laterFrom; i < s.sent.size(); ++i) {
                order.push_back(i);
                if (i == laterFrom + 10) {
                    order.push_back(laterFrom - 1);
                }
            }
            test::QuietChain chain(config);
            play(chain, s, order);

            const std::set<size_t> exact = exactFrames(chain, s);
            // Every frame of the first restart that was sent whole, and every frame of the later.
            size_t sent = earlierFrom;
            for (size_t f = kFirstRunFrames; f < s.frames.size(); ++f) {
                sent += static_cast<size_t>(s.frames[f].packetCount);
                if (f >= laterFrames || sent <= laterFrom) {
                    EXPECT_EQ(exact.count(f), 1U) << "frame " << f;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RestartImpairment,
                         ::testing::Range<size_t>(0, sim::streamShapes().size()), test::shapeName);

}  // namespace
}  // namespace tamor
