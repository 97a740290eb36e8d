// A sparse FEC camera stream over UDP on loopback, as a paced camera sends it: frames of 19
// datagrams (blocks of 8 + 2 and 7 + 2) 2 ms apart, with the same datagrams of every frame lost.
// The camera sends a frame only once the host has the one before: a frame that its arrived
// packets complete or rebuild must reach the host without waiting for a later frame, with its
// exact loss record. Runs in a private network namespace (default ports).
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rxlib/include/tamor/tamor_api.h"
#include "tests/e2e/e2e_support.h"
#include "testsupport/default_ports.h"
#include "testsupport/h264_sample.h"
#include "testsupport/loss_assessment.h"
#include "testsupport/media_samples.h"
#include "testsupport/sparse_fec_stream.h"
#include "testsupport/start_option_keys.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::e2e {
namespace {

constexpr int kFrames = 3;
constexpr auto kDatagramGap = std::chrono::milliseconds(2);
const char* const kCamera = "127.0.0.1";

sim::StreamConfig sparseConfig(bool authenticated) {
    sim::StreamConfig c = sim::sparseFecConfig(authenticated);
    c.ptype = sim::kPtypeH264;
    return c;
}

// The rebuildable patterns, and one that cannot be rebuilt: its frame goes out with its loss.
std::vector<sim::SparseLossPattern> lossPatterns() {
    std::vector<sim::SparseLossPattern> patterns = sim::rebuildableSparseLosses();
    patterns.push_back({"beyond the last block's parity", {14, 15, 18}});
    return patterns;
}

class SparseLossTest : public LibraryTest {
  protected:
    void run(bool authenticated, const sim::SparseLossPattern& pattern) {
        const sim::StreamConfig config = sparseConfig(authenticated);
        HostRecorder host;
        TamorStartOption option{};
        option.audioPort = -1;
        option.metaPort = -1;
        if (authenticated) {
            sim::setStreamKeys(option, config);
        }
        RunningStream stream{Tamor_start(1, 0, nullptr, kCamera, host.callbacks(), &option)};
        ASSERT_GE(stream.id, 1);
        sim::StreamSimulator camera(config);
        sim::UdpSender tx(kCamera);
        std::vector<sim::FrameLoss> losses;
        for (int i = 0; i < kFrames; ++i) {
            const std::vector<sim::Datagram> datagrams =
                camera.sendFrame(sim::sparseH264Frame(i, config.unitSize()), 1000 * i, 1000 * i);
            ASSERT_EQ(datagrams.size(), 19u);
            std::set<int64_t> lostSeqs;
            for (size_t k = 0; k < datagrams.size(); ++k) {
                if (pattern.lost.count(static_cast<int32_t>(k)) != 0) {
                    lostSeqs.insert(datagrams[k].fullSeq);
                    continue;
                }
                ASSERT_EQ(tx.send("127.0.0.1", sim::kUnicastPorts.video, datagrams[k].bytes), 0);
                std::this_thread::sleep_for(kDatagramGap);
            }
            losses.push_back(sim::assessLoss(camera.sentFrames().back(), lostSeqs));
            // A frame beyond its parity's reach may wait for the next frame to be closed.
            if (losses.back().intact()) {
                ASSERT_TRUE(host.waitForPts(TAMOR_KIND_VIDEO, 1000 * i)) << "frame " << i;
            }
        }
        ASSERT_TRUE(
            host.waitForUnits(TAMOR_KIND_VIDEO, kFrames - (losses.back().intact() ? 0 : 1)));
        std::vector<sim::SentFrame> sent = camera.sentFrames();
        std::vector<ReceivedUnit> got = host.units(TAMOR_KIND_VIDEO);
        if (!losses.back().intact()) {
            sent.pop_back();
            losses.pop_back();
        }
        expectDelivered(got, sent, losses);
        EXPECT_EQ(stream.stop(), 0);
    }
};

TEST_F(SparseLossTest, EachFrameArrivesWithoutALaterOneAndWithItsExactLossRecord) {
    for (const bool authenticated : {false, true}) {
        for (const sim::SparseLossPattern& pattern : lossPatterns()) {
            SCOPED_TRACE(std::string(authenticated ? "authenticated, " : "clear, ") + pattern.name);
            run(authenticated, pattern);
        }
    }
}

}  // namespace
}  // namespace tamor::e2e
