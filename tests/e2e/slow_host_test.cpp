// A host whose data callback is slow while the camera sends faster: the backlog in front of the
// host stays bounded (the oldest undelivered units are dropped and reported), Tamor_stop
// discards what is still queued instead of delivering it, and nothing arrives after it returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/e2e_support.h"
#include "testsupport/default_ports.h"
#include "testsupport/h264_sample.h"
#include "testsupport/media_samples.h"
#include "testsupport/socket_queue.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::e2e {
namespace {

// Resident set figures of this process in KiB ("VmRSS", "VmHWM").
int64_t statusKib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtoll(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// Frames of the burst; a larger count (TAMOR_SLOW_HOST_FRAMES) measures the peak for longer.
int burstFrames() {
    const char* text = std::getenv("TAMOR_SLOW_HOST_FRAMES");
    return text != nullptr ? std::max(1, std::atoi(text)) : 1500;
}

std::vector<uint8_t> frameOf(int i) {
    return sim::makeH264StreamFrame(i, {.sliceBytes = 6000});
}

class SlowHostTest : public LibraryTest {};

TEST_F(SlowHostTest, BacklogStaysBoundedLossesAreReportedAndStopDoesNotWaitForIt) {
    HostRecorder host;
    host.setDataDelay(std::chrono::milliseconds(20));
    TamorStartOption option{};
    option.audioPort = -1;
    option.metaPort = -1;
    const int32_t id = Tamor_start(1, 0, nullptr, "127.0.0.1", host.callbacks(), &option);
    ASSERT_GE(id, 1);

    sim::StreamConfig config;
    config.fecMediaPerBlock = 8;
    config.fecParity = 2;
    config.ptype = sim::kPtypeH264;
    sim::UdpSender tx("127.0.0.1");
    const int64_t rssBefore = statusKib("VmRSS");
    const int frames = burstFrames();
    // Frames are made again from their number to check them, and the simulator is renewed now
    // and then, so that the test's own records do not grow with the burst.
    std::vector<int32_t> tms(static_cast<size_t>(frames));
    std::unique_ptr<sim::StreamSimulator> video;
    for (int i = 0; i < frames; ++i) {
        if (i % 100 == 0) {
            config.firstSeq = video ? video->nextSeq() : 0;
            video = std::make_unique<sim::StreamSimulator>(config);
        }
        const auto datagrams = video->sendFrame(frameOf(i), 10 * i, 10 * i);
        tms[static_cast<size_t>(i)] = video->sentFrames().back().tms;
        ASSERT_EQ(tx.sendAll("127.0.0.1", sim::kUnicastPorts.video, datagrams), 0);
    }
    // The host, 20 ms a unit, is far behind: units after a drop carry it in their loss record.
    bool lossSeen = false;
    for (size_t n = 1; n < 200 && !lossSeen; ++n) {
        ASSERT_TRUE(host.waitForUnits(TAMOR_KIND_VIDEO, n));
        lossSeen = host.units(TAMOR_KIND_VIDEO).back().lost.has_value();
    }
    EXPECT_TRUE(lossSeen);

    host.markStopRequested();
    const auto stopStart = std::chrono::steady_clock::now();
    EXPECT_EQ(Tamor_stop(id), 0);
    const auto stopTook = std::chrono::steady_clock::now() - stopStart;
    host.markStopped();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto units = host.units(TAMOR_KIND_VIDEO);
    int64_t lostInRecords = 0;
    int64_t previous = -1;
    for (const ReceivedUnit& unit : units) {
        // Delivered units are sent frames, in order, byte-exact unless they carry a loss record.
        // The units dropped before one count in both fields of its record (a datagram the
        // loaded machine lost on the way adds to lost alone).
        const int64_t i = unit.pts / 10;
        ASSERT_TRUE(unit.pts % 10 == 0 && i > previous && i < frames) << "pts " << unit.pts;
        previous = i;
        if (!unit.lost) {
            EXPECT_EQ(unit.bytes, frameOf(static_cast<int>(i))) << "pts " << unit.pts;
            continue;
        }
        lostInRecords += unit.lost->lostSlices;
        const int32_t dropped = unit.lost->totalSlices - tms[static_cast<size_t>(i)];
        EXPECT_GE(dropped, 0) << "pts " << unit.pts;
        EXPECT_LE(dropped, unit.lost->lostSlices) << "pts " << unit.pts;
    }
    EXPECT_GT(lostInRecords, 0);
    EXPECT_LT(units.size(), static_cast<size_t>(frames));
    // Queued deliveries are discarded: at most the two frame slots' units can begin meanwhile.
    EXPECT_LE(host.dataCallsAfterStopRequest(), 2);
    EXPECT_EQ(host.lateCalls(), 0);
    std::printf(
        "[ slow host ] %d frames sent, %zu delivered, %lld slices reported lost; stop took "
        "%lld ms, %d data calls began meanwhile; RSS before the burst %lld KiB, peak %lld KiB\n",
        frames, units.size(), static_cast<long long>(lostInRecords),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(stopTook).count()),
        host.dataCallsAfterStopRequest(), static_cast<long long>(rssBefore),
        static_cast<long long>(statusKib("VmHWM")));
}

// A slow host (5 ms every callback, also the debug ones that share the deliveries' thread)
// behind a camera that sends a burst: whatever kind and layout, the
// units dropped for it are the oldest undelivered ones, and their slices go into the loss record
// of the unit the host sees next (in total and lost), never into a later one's.
struct DropCase {
    const char* name;
    int32_t kind;
    int frames;
    std::function<sim::StreamConfig()> config;
    std::function<std::vector<uint8_t>(int)> frame;
    // Units the camera sends while the host is stuck in its first callback (0 = none): the
    // backlog then surely outgrows what waits in front of the host, whatever the machine's load.
    int sentWhileStuck;
};

std::vector<uint8_t> audioUnit(int) {
    // About 20 KB: three ADTS frames, the largest one can be.
    std::vector<uint8_t> unit;
    for (int k = 0; k < 3; ++k) {
        const std::vector<uint8_t> adts = sim::makeAdtsFrame(48000, 2, 6700);
        unit.insert(unit.end(), adts.begin(), adts.end());
    }
    return unit;
}

std::vector<uint8_t> smallVideoFrame(int i) {
    return sim::makeH264StreamFrame(i, {.sliceBytes = 3000});
}

// A live-view unit in one datagram: a small picture and its focal record.
std::vector<uint8_t> liveViewUnit(int i) {
    return sim::makeLiveViewFrame(sim::makeJpeg(48, 32),
                                  sim::patternBytes(16, static_cast<uint32_t>(i)));
}

class SlowHostDropTest : public LibraryTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(SlowHostDropTest, DroppedUnitsCountInTheLossRecordOfTheNextUnitDelivered) {
    const DropCase& c = GetParam();
    HostRecorder host;
    host.setDataDelay(std::chrono::milliseconds(5));
    host.setDebugDelay(std::chrono::milliseconds(5));
    TamorStartOption option{};
    option.audioPort = c.kind == TAMOR_KIND_AUDIO ? 0 : -1;
    // Live view's focal records go to the metadata receiver.
    option.metaPort = c.config().ptype == sim::kPtypeLiveView ? 0 : -1;
    const int32_t id = Tamor_start(1, 0, nullptr, "127.0.0.1", host.callbacks(), &option);
    ASSERT_GE(id, 1);
    const uint16_t port =
        c.kind == TAMOR_KIND_AUDIO ? sim::kUnicastPorts.audio : sim::kUnicastPorts.video;

    std::promise<void> unstuck;
    if (c.sentWhileStuck > 0) {
        host.onNextUnit(c.kind, [done = unstuck.get_future().share()](int32_t) {
            done.wait_for(std::chrono::seconds(60));
        });
    }
    sim::StreamSimulator camera(c.config());
    sim::UdpSender tx("127.0.0.1");
    std::vector<int32_t> tms;
    for (int i = 0; i < c.frames; ++i) {
        const auto datagrams = camera.sendFrame(c.frame(i), 10 * i, 10 * i);
        tms.push_back(camera.sentFrames().back().tms);
        ASSERT_EQ(tx.sendAll("127.0.0.1", port, datagrams, 8), 0);
        // The camera keeps pace with the receive path, however loaded the machine: only the
        // host is behind, and no datagram is lost on the way.
        ASSERT_TRUE(sim::waitUntilReceiveQueueEmpty(port)) << "unit " << i;
        if (i + 1 == c.sentWhileStuck) {
            unstuck.set_value();
        }
    }
    // The newest unit is never dropped: once it is in, every unit before is delivered or
    // accounted for.
    ASSERT_TRUE(host.waitForPts(c.kind, 10 * (c.frames - 1), std::chrono::seconds(60)));
    EXPECT_EQ(Tamor_stop(id), 0);

    const auto units = host.units(c.kind);
    int64_t previous = -1;
    int64_t dropped = 0;
    int64_t lostInRecords = 0;
    int misplaced = 0;
    for (const ReceivedUnit& unit : units) {
        const int64_t i = unit.pts / 10;
        ASSERT_TRUE(unit.pts % 10 == 0 && i > previous && i < c.frames) << "pts " << unit.pts;
        int32_t skipped = 0;
        for (int64_t j = previous + 1; j < i; ++j) {
            skipped += tms[static_cast<size_t>(j)];
        }
        dropped += i - previous - 1;
        previous = i;
        const int32_t carried =
            unit.lost ? unit.lost->totalSlices - tms[static_cast<size_t>(i)] : 0;
        if (carried != skipped) {
            ++misplaced;
            ADD_FAILURE() << "unit pts " << unit.pts << " carries " << carried
                          << " slices of dropped units, the units before it had " << skipped;
        }
        if (unit.lost) {
            lostInRecords += unit.lost->lostSlices;
            EXPECT_LE(unit.lost->lostSlices, unit.lost->totalSlices) << "pts " << unit.pts;
            EXPECT_GE(unit.lost->lostSlices, skipped) << "pts " << unit.pts;
        }
    }
    EXPECT_GT(dropped, 0);
    std::printf(
        "[ slow host ] %s: %d units sent, %zu delivered, %lld dropped, %lld slices lost in "
        "records, %d misplaced\n",
        c.name, c.frames, units.size(), static_cast<long long>(dropped),
        static_cast<long long>(lostInRecords), misplaced);
}

INSTANTIATE_TEST_SUITE_P(Streams, SlowHostDropTest,
                         ::testing::Values(DropCase{"VideoWithFec", TAMOR_KIND_VIDEO, 2000,
                                                    [] {
                                                        sim::StreamConfig config;
                                                        config.ptype = sim::kPtypeH264;
                                                        config.fecMediaPerBlock = 8;
                                                        config.fecParity = 2;
                                                        return config;
                                                    },
                                                    smallVideoFrame, 0},
                                           DropCase{"AudioWithoutFec", TAMOR_KIND_AUDIO, 401,
                                                    [] {
                                                        sim::StreamConfig config;
                                                        config.ptype = sim::kPtypeAudio;
                                                        config.noFecDatagramSize = 1400;
                                                        return config;
                                                    },
                                                    audioUnit, 200},
                                           DropCase{"LiveView", TAMOR_KIND_VIDEO, 2001,
                                                    [] {
                                                        sim::StreamConfig config;
                                                        config.ptype = sim::kPtypeLiveView;
                                                        config.noFecDatagramSize = 1400;
                                                        return config;
                                                    },
                                                    liveViewUnit, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamor::e2e
