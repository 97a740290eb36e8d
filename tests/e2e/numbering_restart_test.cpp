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

sim::StreamConfig metaConfig(bool authenticated, int64_t firstSeq, int32_t mediaPerBlock = 10) {
    sim::StreamConfig c;
    c.ptype = sim::kPtypeMeta;
    c.fecMediaPerBlock = mediaPerBlock;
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

// FEC 8 + 2, one block a frame. A first run of whole frames, of which the last may be cut after
// some of its ten datagrams; then the camera starts again at that frame's first number. Or a
// datagram 2,000 numbers late comes first, and the camera starts again 300 behind its newest.
// Every new frame must leave exact, the cut one only with its loss record, none twice or out
// of the order sent.
class RestartAfterACutTest : public LibraryTest {
  protected:
    struct Scene {
        const char* name;
        size_t cutAfter;    // datagrams sent of the first run's last frame, of ten
        int64_t strayBack;  // a datagram this far behind the newest comes first; 0: none
        bool atLastFrame;   // the new run begins at that frame's first number, else 300 behind
    };
    static constexpr int kWholeFrames = 6;
    static constexpr int kNewFrames = 10;

    void run(const Scene& c, bool authenticated) {
        HostRecorder host;
        const sim::StreamConfig config = metaConfig(authenticated, 5000, 8);
        TamorStartOption option{};
        option.audioPort = -1;
        if (authenticated) {
            sim::setStreamKeys(option, config);
        }
        const int32_t id = Tamor_start(1, 0, nullptr, kCamera, host.callbacks(), &option);
        ASSERT_GE(id, 1);
        sim::UdpSender tx(kCamera);
        sim::StreamSimulator first(config);
        const int32_t unit = config.unitSize();
        const auto frameOf = [&](uint32_t seed) {
            return sim::patternBytes(static_cast<size_t>(8 * unit - 100), seed);
        };
        std::vector<int64_t> order;
        for (int i = 0; i < kWholeFrames; ++i) {
            const int64_t pts = 1000 * (i + 1);
            ASSERT_EQ(tx.sendAll(kCamera, sim::kUnicastPorts.meta,
                                 first.sendFrame(frameOf(100 + i), pts, pts)),
                      0);
            EXPECT_TRUE(host.waitForPts(TAMOR_KIND_META, pts, std::chrono::seconds(5)));
            order.push_back(pts);
        }
        std::vector<sim::Datagram> last = first.sendFrame(frameOf(200), 9000, 9000);
        const int64_t lastFirst = last.front().fullSeq;
        last.resize(c.cutAfter);
        ASSERT_EQ(tx.sendAll(kCamera, sim::kUnicastPorts.meta, last), 0);
        order.push_back(9000);
        const int64_t newest = last.back().fullSeq;
        if (c.strayBack > 0) {
            sim::StreamSimulator stray(metaConfig(authenticated, newest - c.strayBack, 8));
            const std::vector<sim::Datagram> one = {
                stray.sendFrame(frameOf(300), 8000, 8000).front()};
            ASSERT_EQ(tx.sendAll(kCamera, sim::kUnicastPorts.meta, one), 0);
        }
        sim::StreamSimulator restarted(
            metaConfig(authenticated, c.atLastFrame ? lastFirst : newest - 300, 8));
        std::map<int64_t, std::vector<uint8_t>> sent;
        // A restart among numbers never taken is confirmed only by the second frame's datagrams.
        bool following = c.atLastFrame;
        for (int i = 0; i < kNewFrames; ++i) {
            const int64_t pts = 20'000 + 1000 * i;
            sent[pts] = frameOf(400 + i);
            ASSERT_EQ(tx.sendAll(kCamera, sim::kUnicastPorts.meta,
                                 restarted.sendFrame(sent[pts], pts, pts)),
                      0);
            order.push_back(pts);
            following = following && host.waitForPts(TAMOR_KIND_META, pts, std::chrono::seconds(5));
        }
        host.waitForPts(TAMOR_KIND_META, order.back(), std::chrono::seconds(5));
        EXPECT_EQ(Tamor_stop(id), 0);

        int newExact = 0;
        size_t at = 0;
        std::set<int64_t> seen;
        for (const ReceivedUnit& u : host.units(TAMOR_KIND_META)) {
            EXPECT_TRUE(seen.insert(u.pts).second) << "pts " << u.pts << " twice";
            while (at < order.size() && order[at] != u.pts) {
                ++at;
            }
            EXPECT_LT(at, order.size()) << "pts " << u.pts << " out of order or never sent";
            if (u.pts == 9000) {
                // Seven media slices of eight or fewer: it cannot be whole.
                EXPECT_TRUE(c.cutAfter >= 8 || u.lost.has_value()) << "the cut frame";
            } else if (sent.count(u.pts) != 0) {
                EXPECT_FALSE(u.lost.has_value()) << "pts " << u.pts;
                newExact += u.bytes == sent[u.pts] ? 1 : 0;
            }
        }
        std::cout << "[ restart  ] " << c.name << (authenticated ? ", authenticated" : ", clear")
                  << ": new run " << newExact << " of " << kNewFrames << std::endl;
        EXPECT_EQ(newExact, kNewFrames);
    }
};

TEST_F(RestartAfterACutTest, NoFrameTakesAnotherFramesDatagramsAndNoNewFrameIsLost) {
    const Scene scenes[] = {
        {"cut after 4 of 10, again from its first number", 4, 0, true},
        {"cut after 6 of 10, again from its first number", 6, 0, true},
        {"cut after 7 of 10, again from its first number", 7, 0, true},
        {"last frame whole, again from its first number", 10, 0, true},
        {"a datagram 2,000 late, then a restart 300 behind", 10, 2000, false},
    };
    for (const bool authenticated : {false, true}) {
        for (const Scene& c : scenes) {
            SCOPED_TRACE(std::string(c.name) + (authenticated ? ", authenticated" : ", clear"));
            run(c, authenticated);
        }
    }
}

}  // namespace
}  // namespace tamor::e2e
