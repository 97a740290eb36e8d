// A camera that restarts its numbering, over UDP on loopback into the library: a metadata
// stream with FEC (10 + 2, five datagrams a frame) sends a first run of 60 frames, then starts
// again at sequence number 0 with 100 frames. The new run must be followed within a few
// datagrams, clear and authenticated, and the jump must count nothing as lost. Runs in a
// private network namespace (default ports).
#include <gtest/gtest.h>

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
#include "testsupport/header_fields.h"
#include "testsupport/media_samples.h"
#include "testsupport/start_option_keys.h"
#include "testsupport/stream_simulator.h"
#include "testsupport/udp_sender.h"

namespace tamor::e2e {
namespace {

constexpr int kFirstRunFrames = 60;
constexpr int kNewRunFrames = 100;
constexpr int kDatagramsPerFrame = 5;  // three media slices and two parity packets
const char* const kCamera = "127.0.0.1";

sim::StreamConfig metaConfig(bool authenticated, int64_t firstSeq) {
    sim::StreamConfig c;
    c.ptype = sim::kPtypeMeta;
    c.fecMediaPerBlock = 10;
    c.fecParity = 2;
    c.firstSeq = firstSeq;
    if (authenticated) {
        c.cryptAlgo = 1;
        c.key = sim::patternBytes(16, 61);
        c.iv = {2, 7, 1, 8, 2, 8, 1, 8};
        c.authKey = sim::patternBytes(32, 62);
    }
    return c;
}

struct RestartCase {
    const char* name;
    std::optional<int64_t> firstRun;  // first sequence number of the first run, if any
};

struct Outcome {
    int firstRunExact = 0;
    int newRunExact = 0;
    int64_t reportedLost = 0;
};

class NumberingRestartTest : public LibraryTest {
  protected:
    // Sends the frames of one run, each once the one before has arrived while they keep
    // arriving, then only paced: a receiver that lost the run must not hold the test up.
    void sendRun(sim::StreamSimulator& camera, sim::UdpSender& tx, HostRecorder& host, int frames,
                 int64_t firstPts, uint32_t seed, bool& following) {
        const int32_t unit = camera.config().unitSize();
        for (int i = 0; i < frames; ++i) {
            const int64_t pts = firstPts + 1000 * i;
            const std::vector<uint8_t> bytes =
                sim::patternBytes(static_cast<size_t>(3 * unit - 100), seed + i);
            const std::vector<sim::Datagram> datagrams = camera.sendFrame(bytes, pts, pts);
            ASSERT_EQ(datagrams.size(), static_cast<size_t>(kDatagramsPerFrame));
            ASSERT_EQ(tx.sendAll("127.0.0.1", sim::kUnicastPorts.meta, datagrams), 0);
            if (following) {
                following = host.waitForPts(TAMOR_KIND_META, pts, std::chrono::seconds(5));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    Outcome run(const RestartCase& c, bool authenticated) {
        Outcome outcome;
        HostRecorder host;
        const sim::StreamConfig config = metaConfig(authenticated, c.firstRun.value_or(0));
        TamorStartOption option{};
        option.audioPort = -1;
        if (authenticated) {
            sim::setStreamKeys(option, config);
        }
        const int32_t id = Tamor_start(1, 0, nullptr, kCamera, host.callbacks(), &option);
        EXPECT_GE(id, 1);
        if (id < 1) {
            return outcome;
        }
        sim::UdpSender tx(kCamera);
        std::map<int64_t, std::vector<uint8_t>> sent;  // by pts
        std::vector<int64_t> order;
        size_t sentDatagrams = 0;
        bool following = true;
        if (c.firstRun) {
            sim::StreamSimulator first(config);
            sendRun(first, tx, host, kFirstRunFrames, 1000, 100, following);
            for (const sim::SentFrame& f : first.sentFrames()) {
                sent[f.pts] = f.data;
                order.push_back(f.pts);
            }
            sentDatagrams += kFirstRunFrames * kDatagramsPerFrame;
        }
        // The camera restarts: numbers from 0 again, and its clock as well.
        sim::StreamSimulator restarted(metaConfig(authenticated, 0));
        following = true;
        sendRun(restarted, tx, host, kNewRunFrames, 7, 500, following);
        for (const sim::SentFrame& f : restarted.sentFrames()) {
            sent[f.pts] = f.data;
            order.push_back(f.pts);
        }
        sentDatagrams += kNewRunFrames * kDatagramsPerFrame;
        host.waitForPts(TAMOR_KIND_META, order.back(), std::chrono::seconds(5));
        // The loss count is read once the once-a-second statistics cover every datagram sent.
        // A stream's first second reports one packet fewer than it counted, so the sum never
        // reaches the number sent.
        EXPECT_TRUE(
            host.waitForReportedPackets(TAMOR_KIND_META, static_cast<int64_t>(sentDatagrams) - 1))
            << "statistics of " << host.reportedPackets(TAMOR_KIND_META) << " of " << sentDatagrams
            << " datagrams";
        EXPECT_EQ(Tamor_stop(id), 0);
        outcome.reportedLost = host.reportedLost(TAMOR_KIND_META);

        // No frame twice, none out of the order sent, none with wrong bytes marked clean.
        std::set<int64_t> seen;
        size_t at = 0;
        for (const ReceivedUnit& u : host.units(TAMOR_KIND_META)) {
            EXPECT_TRUE(seen.insert(u.pts).second) << "pts " << u.pts << " twice";
            while (at < order.size() && order[at] != u.pts) {
                ++at;
            }
            EXPECT_LT(at, order.size()) << "pts " << u.pts << " out of order or never sent";
            const auto it = sent.find(u.pts);
            if (it == sent.end() || u.lost) {
                continue;
            }
            EXPECT_EQ(u.bytes, it->second) << "pts " << u.pts;
            if (u.bytes == it->second) {
                ++(u.pts % 1000 == 0 ? outcome.firstRunExact : outcome.newRunExact);
            }
        }
        return outcome;
    }
};

TEST_F(NumberingRestartTest, NewRunIsFollowedWithinAFewDatagramsAndCountsNoLoss) {
    const RestartCase cases[] = {
        {"new run alone", std::nullopt},
        {"first run from 100,000, then the restart", 100000},
        {"first run 1000-1299, then the restart", 1000},
        // Within the reorder depth of the newest: its first datagrams are taken after all.
        {"first run 0-299, then the restart", 0},
    };
    for (const bool authenticated : {false, true}) {
        for (const RestartCase& c : cases) {
            const std::string name =
                std::string(c.name) + (authenticated ? ", authenticated" : ", clear");
            SCOPED_TRACE(name);
            const Outcome o = run(c, authenticated);
            std::cout << "[ restart  ] " << name << ": new run " << o.newRunExact << " of "
                      << kNewRunFrames << ", first run " << o.firstRunExact << ", lost "
                      << o.reportedLost << std::endl;
            EXPECT_GE(o.newRunExact, 98);
            EXPECT_EQ(o.firstRunExact, c.firstRun ? kFirstRunFrames : 0);
            EXPECT_EQ(o.reportedLost, 0);
        }
    }
}

}  // namespace
}  // namespace tamor::e2e
