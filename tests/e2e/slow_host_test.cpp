// A host whose data callback is slow while the camera sends faster: the backlog in front of the
// host stays bounded (the oldest undelivered units are dropped and reported), Tamor_stop
// discards what is still queued instead of delivering it, and nothing arrives after it returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/e2e_support.h"
#include "testsupport/default_ports.h"
#include "testsupport/h264_sample.h"
#include "testsupport/media_samples.h"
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
    sim::H264Sample sample;
    sample.type = i == 0 ? sim::H264Sample::Type::Idr : sim::H264Sample::Type::Reference;
    sample.sliceBytes = 6000;
    sample.seed = static_cast<uint32_t>(i);
    return sim::makeH264Frame(sample);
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

}  // namespace
}  // namespace tamor::e2e
