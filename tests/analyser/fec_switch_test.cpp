// A camera that turns FEC off and on between frames (block size 0 in the header of a frame
// without it, sent in 1,400-byte datagrams), through the stages' cores (QuietChain): with losses
// around the switch, and at random as on a loopback. The frame before the switch ends there and
// goes as such a frame goes anywhere in the stream (one without FEC that lost a piece never
// leaves, one with FEC leaves with its loss record), and no frame leaves with another frame's
// bytes, whatever the pts of the frame after it. Every datagram lost is counted in the
// statistics. A camera that changes its parity count gets what it sends with the other count
// refused, each datagram counted once.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rxlib/utils/frame_wake_gate.h"
#include "tests/analyser/camera_runs.h"
#include "tests/analyser/quiet_chain.h"
#include "testsupport/media_samples.h"
#include "testsupport/seeded_random.h"
#include "testsupport/sparse_fec_stream.h"
#include "testsupport/stream_shapes.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

constexpr int kNever = -1;

// A frame with FEC is 12 units: a block of 8 media slices and 2 parity packets (datagrams 0 to
// 9), then one of 4 and 2 (datagrams 10 to 15). A frame without it is three datagrams: the
// header's and two pieces.
struct Frame {
    bool fec;
    int64_t pts;
    std::set<int32_t> lost;  // datagrams of the frame that never come
    int32_t leaves;          // media slices in its loss record, or kNever
};

struct SwitchCase {
    const char* name;
    std::vector<Frame> frames;
};

const SwitchCase kCases[] = {
    {"without FEC, its last piece lost; FEC after it, the same pts",
     {{true, 1000, {}, 0}, {false, 3000, {2}, kNever}, {true, 3000, {}, 0}, {true, 4000, {}, 0}}},
    {"without FEC, a middle piece lost; FEC after it, an earlier pts",
     {{true, 1000, {}, 0}, {false, 3000, {1}, kNever}, {true, 2000, {}, 0}, {true, 4000, {}, 0}}},
    {"without FEC, its last piece lost; FEC after it, a later pts",
     {{true, 1000, {}, 0}, {false, 3000, {2}, kNever}, {true, 5000, {}, 0}, {true, 6000, {}, 0}}},
    {"without FEC, both pieces lost; FEC after it whose first block is lost too",
     {{true, 1000, {}, 0},
      {false, 3000, {1, 2}, kNever},
      {true, 2000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 8},
      {true, 4000, {}, 0}}},
    {"FEC, its last block lost; without FEC after it, an earlier pts",
     {{true, 3000, {10, 11, 12, 13, 14, 15}, 4}, {false, 2000, {}, 0}, {true, 4000, {}, 0}}},
    {"FEC, its last block lost beyond repair; without FEC after it, the same pts",
     {{true, 3000, {10, 11, 12, 14}, 3}, {false, 3000, {}, 0}, {true, 4000, {}, 0}}},
    {"FEC, its last block lost but for as many as it has media; without FEC after it",
     {{true, 3000, {11, 15}, 0}, {false, 2000, {}, 0}, {true, 4000, {}, 0}}},
    {"FEC, its last parity lost after a lost media slice; without FEC after it",
     {{true, 3000, {11, 14, 15}, 1}, {false, 5000, {}, 0}, {true, 4000, {}, 0}}},
    {"without FEC, whole; FEC after it, its first block lost",
     {{true, 1000, {}, 0},
      {false, 3000, {}, 0},
      {true, 2000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 8},
      {false, 1000, {}, 0},
      {true, 4000, {}, 0}}},
};

class FecSwitch : public ::testing::TestWithParam<bool> {};

TEST_P(FecSwitch, TheFrameBeforeTheSwitchEndsThereAndKeepsItsOwnBytes) {
    const bool authenticated = GetParam();
    for (const SwitchCase& c : kCases) {
        SCOPED_TRACE(c.name);
        sim::StreamConfig config = sim::sparseFecConfig(authenticated);
        config.noFecDatagramSize = 1400;
        config.firstSeq = 5000;
        sim::StreamSimulator camera(config);
        test::QuietChain chain(config);
        std::vector<std::vector<uint8_t>> sent;
        int64_t lost = 0;
        int64_t now = 0;
        for (size_t f = 0; f < c.frames.size(); ++f) {
            const Frame& frame = c.frames[f];
            camera.setFecOff(!frame.fec);
            sent.push_back(frame.fec ? sim::patternBytes(12 * config.unitSize() - 100,
                                                         static_cast<uint32_t>(f))
                                     : sim::patternBytes(3500, static_cast<uint32_t>(f)));
            const std::vector<sim::Datagram> datagrams =
                camera.sendFrame(sent.back(), frame.pts, static_cast<int64_t>(f));
            ASSERT_EQ(datagrams.size(), frame.fec ? 16U : 3U);
            for (size_t d = 0; d < datagrams.size(); ++d) {
                if (frame.lost.count(static_cast<int32_t>(d)) != 0) {
                    ++lost;
                    continue;
                }
                now += 50'000;
                chain.advanceTo(now);
                chain.receive(datagrams[d]);
            }
        }
        chain.advanceTo(now + 2 * FrameWakeGate::kQuietBoundNs);

        std::map<int64_t, fectest::DeliveredFrame> left;
        int64_t before = -1;
        for (const fectest::DeliveredFrame& f : chain.out().delivered) {
            EXPECT_GT(f.dts, before) << "frame " << f.dts << " after frame " << before;
            before = f.dts;
            EXPECT_TRUE(left.emplace(f.dts, f).second) << "frame " << f.dts << " left twice";
        }
        for (size_t f = 0; f < c.frames.size(); ++f) {
            const auto it = left.find(static_cast<int64_t>(f));
            if (c.frames[f].leaves == kNever) {
                EXPECT_EQ(it, left.end()) << "frame " << f << " left";
                continue;
            }
            if (it == left.end()) {
                ADD_FAILURE() << "frame " << f << " never left";
                continue;
            }
            EXPECT_EQ(it->second.pts, c.frames[f].pts) << "frame " << f;
            EXPECT_EQ(it->second.lost, c.frames[f].leaves) << "frame " << f;
            if (c.frames[f].leaves == 0) {
                EXPECT_EQ(it->second.bytes, sent[f]) << "frame " << f;
            }
        }
        EXPECT_EQ(chain.lostCounted(), lost);
        EXPECT_EQ(chain.out().totalDrops(), 0);
        if (HasFailure()) {
            return;
        }
    }
}

// A camera that changes its FEC layout while it streams, four frames at a time; the first
// layout is the stream's. What another parity count brings is refused, each datagram once and
// counted, and a camera that goes back to the stream's count is received again.
struct Layout {
    int32_t media;  // media slices per block; 0: no FEC
    int32_t parity;
};

struct ParityCase {
    const char* name;
    std::vector<Layout> layouts;
    std::vector<bool> refused;  // of each layout's frames
};

const ParityCase kParityCases[] = {
    {"8 + 2, then 4 + 1, then 8 + 2 again", {{8, 2}, {4, 1}, {8, 2}}, {false, true, false}},
    {"8 + 2, then 16 + 4", {{8, 2}, {16, 4}}, {false, true}},
    {"8 + 2, then without FEC, then 4 + 1", {{8, 2}, {0, 0}, {4, 1}}, {false, false, true}},
    {"without FEC, then 8 + 2, then without FEC again",
     {{0, 0}, {8, 2}, {0, 0}},
     {false, true, false}},
};

TEST_P(FecSwitch, AnotherParityCountIsRefusedAndEachOfItsDatagramsCountedOnce) {
    const bool authenticated = GetParam();
    for (const ParityCase& c : kParityCases) {
        SCOPED_TRACE(c.name);
        sim::StreamConfig config = sim::sparseFecConfig(authenticated);
        config.noFecDatagramSize = 1400;
        config.firstSeq = 5000;
        test::QuietChain chain(config);
        std::vector<std::vector<uint8_t>> sent;
        std::vector<bool> refused;
        int64_t refusedDatagrams = 0;
        int64_t now = 0;
        for (size_t l = 0; l < c.layouts.size(); ++l) {
            config.fecMediaPerBlock = c.layouts[l].media;
            config.fecParity = c.layouts[l].parity;
            sim::StreamSimulator camera(config);
            for (int f = 0; f < 4; ++f) {
                const auto dts = static_cast<int64_t>(sent.size());
                sent.push_back(sim::patternBytes(3500, static_cast<uint32_t>(dts)));
                refused.push_back(c.refused[l]);
                for (const sim::Datagram& d : camera.sendFrame(sent.back(), 1000 * dts, dts)) {
                    refusedDatagrams += c.refused[l] ? 1 : 0;
                    // A datagram with FEC twice: the repeat is late, not refused again.
                    for (int copy = d.block >= 0 ? 0 : 1; copy < 2; ++copy) {
                        now += 50'000;
                        chain.advanceTo(now);
                        chain.receive(d);
                    }
                }
            }
            config.firstSeq = camera.nextSeq();
        }
        chain.advanceTo(now + 2 * FrameWakeGate::kQuietBoundNs);

        std::map<int64_t, const fectest::DeliveredFrame*> left;
        for (const fectest::DeliveredFrame& f : chain.out().delivered) {
            EXPECT_TRUE(left.emplace(f.dts, &f).second) << "frame " << f.dts << " left twice";
        }
        for (size_t f = 0; f < sent.size(); ++f) {
            const auto it = left.find(static_cast<int64_t>(f));
            if (refused[f]) {
                EXPECT_EQ(it, left.end()) << "frame " << f << " left";
            } else if (it == left.end()) {
                ADD_FAILURE() << "frame " << f << " never left";
            } else {
                EXPECT_EQ(it->second->lost, 0) << "frame " << f;
                EXPECT_EQ(it->second->bytes, sent[f]) << "frame " << f;
            }
        }
        EXPECT_EQ(chain.out().drops(DropReason::OtherParityCount), refusedDatagrams);
        EXPECT_EQ(chain.out().totalDrops() - chain.out().drops(DropReason::LateSequence),
                  refusedDatagrams);
        EXPECT_EQ(chain.lostCounted(), 0);
        if (HasFailure()) {
            return;
        }
    }
}

// What must become of each frame of a clear stream whose datagrams come in order, but for those
// that never come.
struct Fate {
    bool leaves = false;
    int32_t lost = 0;    // media slices in its loss record
    bool placed = true;  // false: a later frame's datagrams filled its missing places
};

// A frame with FEC of which a datagram came leaves, with the media slices of the blocks that got
// fewer datagrams than they have media slices as lost. One without FEC leaves once as many
// datagrams came after its first as it has pieces, before the next datagram with a header; its
// own, or a later frame's whose first never came.
std::vector<Fate> fatesOf(const test::CameraRuns& s, const std::vector<bool>& came) {
    std::vector<Fate> fates(s.frames.size());
    std::vector<std::map<int32_t, std::pair<int32_t, int32_t>>> blocks(s.frames.size());
    int64_t open = -1;  // the frame without FEC whose pieces are being counted
    int32_t pieces = 0;
    bool own = true;
    for (size_t i = 0; i < s.sent.size(); ++i) {
        if (!came[i]) {
            continue;
        }
        const sim::Datagram& d = s.sent[i];
        const auto f = static_cast<size_t>(d.frameIndex);
        if (d.block >= 0) {
            open = -1;
            fates[f].leaves = true;
            auto& [media, parity] = blocks[f][d.block];  // of its datagrams that came
            ++(d.parity ? parity : media);
            continue;
        }
        if (d.hasHeader) {
            open = static_cast<int64_t>(f);
            pieces = 0;
            own = true;
        } else if (open < 0) {
            continue;
        } else {
            own = own && d.frameIndex == open && d.position == pieces + 1;
            ++pieces;
        }
        if (open >= 0 && pieces + 1 == s.frames[static_cast<size_t>(open)].tms) {
            fates[static_cast<size_t>(open)] = {true, 0, own};
            open = -1;
        }
    }
    for (size_t f = 0; f < s.frames.size(); ++f) {
        for (size_t b = 0; b < s.frames[f].blocks.size(); ++b) {
            const int32_t media = s.frames[f].blocks[b].mediaCount;
            const auto it = blocks[f].find(static_cast<int32_t>(b));
            const auto [mediaCame, parityCame] =
                it == blocks[f].end() ? std::pair{0, 0} : it->second;
            if (mediaCame + parityCame < media) {
                fates[f].lost += media - mediaCame;
            }
        }
    }
    return fates;
}

// The shapes that turn FEC off and on, with the camera of the report that found frames leaving
// with another's bytes: frames of mixed sizes, FEC 8 + 2 or 1,400-byte datagrams without it, a few
// datagrams in a hundred lost. Every frame goes as its fate says, once and in the order sent,
// exact when marked clean; only a frame whose missing places a later frame's datagrams filled is
// not judged by its bytes (nothing in a datagram without a header tells whose it is). The
// statistics count every datagram lost.
TEST(FecSwitchUnderLoss, EveryFrameGoesAsItsDatagramsSay) {
    for (const sim::StreamShape& shape : sim::streamShapes()) {
        if (shape.fecOffAt == nullptr) {
            continue;
        }
        for (int seed = 0; seed < 40; ++seed) {
            SCOPED_TRACE(std::string(shape.name) + ", seed " + std::to_string(seed));
            sim::SeededRandom rng(static_cast<uint64_t>(seed) * 2713 + 7);
            sim::StreamConfig config = sim::sparseFecConfig(false);
            config.noFecDatagramSize = 1400;
            sim::StreamSimulator camera(config);
            test::CameraRuns s;
            test::sendInto(s, camera, 120, rng, shape);
            // The first frame and the last two come whole: every frame's fate is known by then.
            const size_t head = static_cast<size_t>(s.frames.front().packetCount);
            const size_t tail = s.sent.size() - static_cast<size_t>(s.frames.back().packetCount +
                                                                    s.frames.end()[-2].packetCount);
            const double loss = 0.01 + rng.unit() * 0.04;
            std::vector<bool> came(s.sent.size(), true);
            int64_t lost = 0;
            for (size_t i = head; i < tail; ++i) {
                if (rng.chance(loss)) {
                    came[i] = false;
                    ++lost;
                }
            }
            const std::vector<Fate> fates = fatesOf(s, came);

            test::QuietChain chain(config);
            int64_t now = 0;
            for (size_t i = 0; i < s.sent.size(); ++i) {
                if (came[i]) {
                    now += 50'000;
                    chain.advanceTo(now);
                    chain.receive(s.sent[i]);
                }
            }
            chain.advanceTo(now + 2 * FrameWakeGate::kQuietBoundNs);

            std::map<int64_t, const fectest::DeliveredFrame*> left;
            int64_t before = -1;
            for (const fectest::DeliveredFrame& f : chain.out().delivered) {
                ASSERT_GT(f.dts, before) << "frame " << f.dts << " after frame " << before;
                before = f.dts;
                left[f.dts] = &f;
            }
            for (size_t f = 0; f < s.frames.size(); ++f) {
                const auto it = left.find(static_cast<int64_t>(f));
                ASSERT_EQ(it != left.end(), fates[f].leaves) << "frame " << f;
                if (it == left.end() || !fates[f].placed) {
                    continue;
                }
                EXPECT_EQ(it->second->pts, s.frames[f].pts) << "frame " << f;
                EXPECT_EQ(it->second->lost, fates[f].lost) << "frame " << f;
                if (fates[f].lost == 0) {
                    EXPECT_EQ(it->second->bytes, s.bytes[f]) << "frame " << f;
                }
            }
            EXPECT_EQ(chain.lostCounted(), lost);
            if (HasFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FecSwitch, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Authenticated" : "Clear");
                         });

}  // namespace
}  // namespace tamor
