// A camera that reboots in the middle of its stream, over UDP on loopback into the library: 300
// H.264 frames, an IDR first; after frame 150 the camera begins again from its first sequence
// number with the very pts and dts it began with, an IDR first again, and sends new frames (other
// bytes, of the same sizes or bigger; or a static scene: the first run's, a few bytes changed in
// each datagram). Its headers are those the first run sent at the same numbers, but for the
// padding and slice count of a frame that grew; only what the datagrams carry differs. With FEC
// 8 + 2 and without, clean and through 2 % loss with 1 % duplicates (seeded). What must hold:
// every frame marked clean is exact, once and in the order sent; every frame that lost no
// datagram (with FEC: none its parity cannot bring back) arrives exact; a frame never delivered
// lost a datagram on the way; the loss statistic counts every datagram lost between two of its
// run that came, and no more than were lost. Runs in a private network namespace (default ports).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/e2e_support.h"
#include "testsupport/default_ports.h"
#include "testsupport/h264_sample.h"
#include "testsupport/impairment.h"
#include "testsupport/loss_assessment.h"
#include "testsupport/media_samples.h"
#include "testsupport/start_option_keys.h"
#include "testsupport/stream_shapes.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::e2e {
namespace {

constexpr int kRunFrames = 150;  // the camera reboots after its 150th frame
constexpr int kRuns = 2;
constexpr int64_t kFrameTicks = 1500;  // 60 frames/s on the 90 kHz clock
const char* const kCamera = "127.0.0.1";
// Datagrams a frame may wait behind before it must have arrived: a restart is taken once a few
// of its numbers confirm it. Few enough that what waits fits a socket's receive buffer.
constexpr size_t kLag = 20;
constexpr uint64_t kSeed = 2;  // of the first run's faults; the rebooted run's take the next

struct Case {
    const char* name;
    int32_t fecMediaPerBlock;   // 0: no FEC
    int32_t noFecDatagramSize;  // no FEC: kWholeFrames sends each frame in one datagram
    size_t reboot;              // place in sim::reboots()
    bool impaired;              // 2 % loss and 1 % duplicates
    bool authenticated = false;
};

// Without FEC only the first piece of a frame has a header: a lost one would join the pieces
// after it to the frame before, which no receiver can tell. Lossy streams without FEC send
// whole frames.
constexpr int32_t kWholeFrames = 65507;

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"Fec8Plus2SameSizesClean", 8, 0, 0, false},
    {"Fec8Plus2Bigger1400Clean", 8, 0, 1, false},
    {"NoFecSameSizesClean", 0, 1400, 0, false},
    {"NoFecBigger1400Clean", 0, 1400, 1, false},
    {"Fec8Plus2SameSizesLossAndDuplicates", 8, 0, 0, true},
    {"Fec8Plus2Bigger1400LossAndDuplicates", 8, 0, 1, true},
    {"NoFecWholeFramesBigger1400LossAndDuplicates", 0, kWholeFrames, 1, true},
    // Static scenes: the first run's frames with a few bytes changed in each datagram, where a
    // print of a few sampled words does not look. Without FEC whole frames: a frame's pieces
    // after the first would be the first run's again, byte for byte.
    {"Fec8Plus2StaticScene150MoreInTheLastSliceClean", 8, 0, 4, false},
    {"Fec8Plus2StaticScene150MoreInTheLastSliceAuthenticatedClean", 8, 0, 4, false, true},
    {"Fec8Plus2StaticSceneAByteInEachDatagramClean", 8, 0, 5, false},
    {"NoFecWholeFramesStaticSceneAByteChangedClean", 0, kWholeFrames, 5, false},
    {"Fec8Plus2StaticScene2In64Clean", 8, 0, 6, false},
    {"NoFecWholeFramesStaticScene2In64Clean", 0, kWholeFrames, 6, false},
};

sim::StreamConfig configOf(const Case& c) {
    sim::StreamConfig config;
    config.ptype = sim::kPtypeH264;
    config.fecMediaPerBlock = c.fecMediaPerBlock;
    config.fecParity = c.fecMediaPerBlock > 0 ? 2 : 0;
    if (c.fecMediaPerBlock == 0) {
        config.noFecDatagramSize = c.noFecDatagramSize;
    }
    config.firstSeq = 7000;
    if (c.authenticated) {
        protect(config, 31);
    }
    return config;
}

// Frame `place` of a run: an IDR first, then reference frames of 2,500 to 4,600 slice bytes. The
// rebooted camera's frames are new ones: other bytes, growth bytes bigger; or, a static scene, the
// first run's changed in its slice (unit: the frame's bytes a datagram carries).
std::vector<uint8_t> frameOf(int run, int place, const sim::Reboot& kind, size_t unit) {
    const auto sliceBytes = static_cast<size_t>(place == 0 ? 12000 : 2500 + 350 * (place % 7));
    if (run > 0 && kind.scene != nullptr) {
        const std::vector<uint8_t> before = frameOf(0, place, kind, unit);
        std::vector<uint8_t> frame = kind.scene(before, unit);
        // The NAL headers (and an IDR's parameter sets) as they were.
        const auto headers = static_cast<std::ptrdiff_t>(before.size() - sliceBytes);
        std::copy(before.begin(), before.begin() + headers, frame.begin());
        return frame;
    }
    const int64_t growth = kind.growth;
    sim::H264Sample s{
        .type = place == 0 ? sim::H264Sample::Type::Idr : sim::H264Sample::Type::Reference,
        .width = 1280,
        .height = 720,
        .frameRate = 60};
    s.sliceBytes = sliceBytes + static_cast<size_t>(run > 0 ? growth : 0);
    std::vector<uint8_t> frame = sim::makeH264Frame(s);
    // The slice, last in the frame, of bytes no other frame has; never 0, so no start code.
    const std::vector<uint8_t> slice =
        sim::patternBytes(s.sliceBytes, static_cast<uint32_t>(1000 * run + place));
    std::transform(slice.begin(), slice.end(),
                   frame.end() - static_cast<std::ptrdiff_t>(slice.size()),
                   [](uint8_t b) { return b == 0 ? uint8_t{1} : b; });
    return frame;
}

// One frame sent, with what the way did to it.
struct SentRecord {
    int run = 0;
    sim::SentFrame frame;
    sim::FrameLoss loss;  // of the datagrams dropped
};

class CameraRebootTest : public LibraryTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CameraRebootTest, EveryFrameExactOnceInOrderOrItsLossCounted) {
    const Case& c = GetParam();
    const sim::StreamConfig config = configOf(c);
    const sim::Reboot& kind = sim::reboots()[c.reboot];
    const auto unit = static_cast<size_t>(
        c.fecMediaPerBlock > 0 ? config.unitSize()
                               : config.noFecDatagramSize - static_cast<int32_t>(sim::kHeaderSize) -
                                     (c.authenticated ? sim::kTagSize : 0));
    HostRecorder host;
    TamorStartOption option = videoOnlyOption(config, c.authenticated);
    RunningStream stream{Tamor_start(1, 0, nullptr, kCamera, host.callbacks(), &option)};
    ASSERT_GE(stream.id, 1);
    sim::UdpSender tx(kCamera);

    std::vector<SentRecord> sent;
    std::map<int64_t, std::vector<uint8_t>> firstRunBytes;  // by number
    // Per run, in the order sent: whether each datagram was dropped.
    std::array<std::vector<bool>, kRuns> droppedInRun;
    size_t numbers = 0;  // datagrams sent, duplicates aside
    size_t arrived = 0;
    size_t duplicates = 0;
    // Per frame sent: datagrams sent up to it, and frames up to it that lost nothing for good.
    std::vector<std::pair<size_t, size_t>> upTo;
    // Each frame goes once every frame that lost nothing for good, kLag datagrams or more
    // before it, has arrived, while they keep arriving; then only paced: a receiver that lost
    // one must not hold the test up.
    bool following = true;
    for (int run = 0; run < kRuns; ++run) {
        // The same first number on every run: the camera starts as it first began.
        sim::StreamSimulator camera(config);
        sim::ImpairmentConfig impairment;
        impairment.seed = kSeed + static_cast<uint64_t>(run);
        impairment.dropRate = c.impaired ? 0.02 : 0.0;
        impairment.duplicateRate = c.impaired ? 0.01 : 0.0;
        sim::Impairment faults(impairment);
        for (int place = 0; place < kRunFrames; ++place) {
            const std::vector<sim::Datagram> datagrams = camera.sendFrame(
                frameOf(run, place, kind, unit), kFrameTicks * (place + 1), kFrameTicks * place);
            for (const sim::Datagram& d : datagrams) {
                if (run == 0) {
                    firstRunBytes[d.fullSeq] = d.bytes;
                    continue;
                }
                // Else it is the first run's datagram again, which a receiver rightly drops.
                const auto earlier = firstRunBytes.find(d.fullSeq);
                ASSERT_TRUE(earlier == firstRunBytes.end() || earlier->second != d.bytes)
                    << "datagram " << d.fullSeq << " the same as before the reboot";
            }
            // The stream's first frame and its last come whole: no number tells of a loss
            // before the first or after the last.
            const bool whole =
                (run == 0 && place == 0) || (run + 1 == kRuns && place + 1 == kRunFrames);
            const size_t droppedBefore = faults.log().dropped.size();
            const std::vector<sim::Datagram> out = whole ? datagrams : faults.apply(datagrams);
            const size_t dropped = faults.log().dropped.size() - droppedBefore;
            for (const sim::Datagram& d : datagrams) {
                droppedInRun[static_cast<size_t>(run)].push_back(
                    !whole && faults.log().dropped.count(d.fullSeq) != 0);
            }
            numbers += datagrams.size();
            arrived += out.size();
            duplicates += out.size() + dropped - datagrams.size();
            const sim::SentFrame& frame = camera.sentFrames().back();
            sent.push_back(
                {run, frame,
                 sim::assessLoss(frame, whole ? std::set<int64_t>{} : faults.log().dropped)});
            upTo.emplace_back(numbers, (upTo.empty() ? 0 : upTo.back().second) +
                                           (sent.back().loss.intact() ? 1 : 0));
            ASSERT_EQ(tx.sendAll(kCamera, sim::kUnicastPorts.video, out), 0);
            size_t due = 0;
            for (const auto& [through, intact] : upTo) {
                due = through + kLag <= numbers ? intact : due;
            }
            if (following) {
                following = host.waitForUnits(TAMOR_KIND_VIDEO, due, std::chrono::seconds(5));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    // Loss laid where the test says: on both runs, the rebooted one among them.
    std::array<int64_t, kRuns> droppedOf{};
    for (size_t run = 0; run < droppedInRun.size(); ++run) {
        droppedOf[run] = std::count(droppedInRun[run].begin(), droppedInRun[run].end(), true);
    }
    const int64_t dropped = droppedOf[0] + droppedOf[1];
    if (c.impaired) {
        ASSERT_GT(droppedOf[0], 0);
        ASSERT_GT(droppedOf[1], 0);
        ASSERT_GT(duplicates, 0u);
    }
    host.waitForUnits(TAMOR_KIND_VIDEO, upTo.back().second, std::chrono::seconds(5));
    // The loss count is read once the once-a-second statistics cover every datagram that came;
    // the stream's first second reports one packet fewer than it counted.
    EXPECT_TRUE(host.waitForReportedPackets(TAMOR_KIND_VIDEO, static_cast<int64_t>(arrived) - 1))
        << "statistics of " << host.reportedPackets(TAMOR_KIND_VIDEO) << " of " << arrived
        << " datagrams";
    EXPECT_EQ(stream.stop(), 0);
    const int64_t reportedLost = host.reportedLost(TAMOR_KIND_VIDEO);
    const std::vector<ReceivedUnit> got = host.units(TAMOR_KIND_VIDEO);

    // Which frame each unit is: pts and dts come again after the reboot. Marked clean, the one
    // frame sent with its bytes; with a loss record, the first of its pts and dts not yet taken
    // after the frame before it.
    const auto sameStamp = [&](const ReceivedUnit& u, size_t i) {
        return u.pts == sent[i].frame.pts && u.dts == sent[i].frame.dts;
    };
    std::vector<std::optional<size_t>> frameOfUnit(got.size());
    std::vector<int> times(sent.size(), 0);
    for (size_t k = 0; k < got.size(); ++k) {
        for (size_t i = 0; !got[k].lost && i < sent.size() && !frameOfUnit[k]; ++i) {
            if (sameStamp(got[k], i) && got[k].bytes == sent[i].frame.data) {
                frameOfUnit[k] = i;
                ++times[i];
            }
        }
        if (!got[k].lost && !frameOfUnit[k]) {
            ADD_FAILURE() << "unit " << k << " (pts " << got[k].pts
                          << ") marked clean, other bytes than every frame sent with its pts";
        }
    }
    std::optional<size_t> before;
    for (size_t k = 0; k < got.size(); ++k) {
        for (size_t i = before ? *before + 1 : 0; got[k].lost && i < sent.size() && !frameOfUnit[k];
             ++i) {
            if (sameStamp(got[k], i) && times[i] == 0) {
                frameOfUnit[k] = i;
                ++times[i];
            }
        }
        if (got[k].lost && !frameOfUnit[k]) {
            ADD_FAILURE() << "unit " << k << " (pts " << got[k].pts
                          << ") with a loss record: no frame sent with its pts left for it";
        }
        before = frameOfUnit[k] ? frameOfUnit[k] : before;
    }
    int behind = 0;
    std::string firstBehind;
    std::optional<size_t> latest;
    for (const std::optional<size_t>& i : frameOfUnit) {
        if (!i) {
            continue;
        }
        if (latest && *i <= *latest && ++behind <= 5) {
            firstBehind += " " + std::to_string(*i) + " after " + std::to_string(*latest) + ";";
        }
        latest = i;
    }

    std::array<int, kRuns> exact{};
    std::array<int, kRuns> notExact{};  // lost nothing for good, yet not delivered exact
    std::array<int, kRuns> never{};
    std::array<int, kRuns> silent{};  // never delivered, though none of its datagrams was lost
    int twice = 0;
    std::string firstFaults;
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto run = static_cast<size_t>(sent[i].run);
        const sim::FrameLoss& loss = sent[i].loss;
        twice += times[i] > 1 ? 1 : 0;
        never[run] += times[i] == 0 ? 1 : 0;
        const bool lostSilently = times[i] == 0 && !loss.anyLoss;
        silent[run] += lostSilently ? 1 : 0;
        bool whole = false;
        for (size_t k = 0; k < got.size(); ++k) {
            if (frameOfUnit[k] != i) {
                continue;
            }
            whole = whole || !got[k].lost;
            if (got[k].lost && c.fecMediaPerBlock > 0) {
                EXPECT_EQ(got[k].lost->totalSlices, loss.totalSlices) << "frame " << i;
                EXPECT_EQ(got[k].lost->lostSlices, loss.lostSlices) << "frame " << i;
            } else if (got[k].lost) {
                EXPECT_TRUE(loss.anyLoss) << "frame " << i << " with a loss record";
            }
        }
        exact[run] += whole ? 1 : 0;
        const bool missed = loss.intact() && !whole;
        notExact[run] += missed ? 1 : 0;
        if ((missed || lostSilently) &&
            std::count(firstFaults.begin(), firstFaults.end(), ';') < 8) {
            firstFaults +=
                " " + std::to_string(i) + (lostSilently ? " silently" : " not exact") + ";";
        }
    }
    // What the statistic must count: a dropped datagram with one of its run that came on either
    // side. Before the first of a run that came, or after its last, no number tells of it.
    int64_t countable = 0;
    for (const std::vector<bool>& run : droppedInRun) {
        const auto first = std::find(run.begin(), run.end(), false);
        const auto last = std::find(run.rbegin(), run.rend(), false).base();
        countable += first < last ? std::count(first, last, true) : 0;
    }

    std::cout << "[ reboot   ] " << c.name << ": exact " << exact[0] << " + " << exact[1] << " of "
              << kRunFrames << " + " << kRunFrames << ", never " << never[0] << " + " << never[1]
              << " (silently " << silent[0] << " + " << silent[1] << "), twice " << twice
              << ", out of order " << behind << ", lost statistic " << reportedLost << " of "
              << dropped << " dropped (" << countable << " countable), " << duplicates
              << " duplicated" << std::endl;
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(behind, 0) << "frames by place sent:" << firstBehind;
    EXPECT_EQ(notExact[0] + notExact[1] + silent[0] + silent[1], 0)
        << "frames by place sent, run 2 from " << kRunFrames << ":" << firstFaults;
    EXPECT_GE(reportedLost, countable);
    EXPECT_LE(reportedLost, dropped);
    if (!c.impaired) {
        EXPECT_EQ(exact[0] + exact[1], kRuns * kRunFrames);
        EXPECT_EQ(reportedLost, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, CameraRebootTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tamor::e2e
