#include "rxlib/analyser/packet_analyser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/report/tamor_debug_callback.h"
#include "tests/analyser/stage_fixture.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

using test::Bytes;
using test::CheckedPacket;
using test::FakeDispatcher;

const Bytes KEY32(32, 0x22);
const Bytes AUTH_KEY(32, 0x33);

// One single-packet frame at a full sequence number, sealed as the config says.
sim::Datagram framePacket(sim::StreamConfig config, int64_t seq, const Bytes& data) {
    config.firstSeq = seq;
    sim::StreamSimulator camera(config);
    return camera.sendFrame(data, seq, seq).at(0);
}

std::vector<CheckedPacket> byIndex(std::vector<CheckedPacket> packets) {
    std::sort(packets.begin(), packets.end(), [](const auto& a, const auto& b) {
        return a.packet.packetIndex < b.packet.packetIndex;
    });
    return packets;
}

// A video analyser started over USB with both keys; returns how its camera seals packets.
class PacketAnalyserStage : public test::StageFixture {
  protected:
    sim::StreamConfig startAuthenticated() {
        make();
        AnalyserStartParam param;
        param.secretKey = KEY32;
        param.authKey = AUTH_KEY;
        EXPECT_EQ(startUsb(param), 0);
        sim::StreamConfig tagged;
        tagged.cryptAlgo = 1;
        tagged.key = KEY32;
        tagged.authKey = AUTH_KEY;
        return tagged;
    }
};

// Plain and encrypted packets in one stream: the encrypted ones take a decrypt worker,
// the plain ones go straight on; every index arrives once, each payload as the camera had it.
TEST_F(PacketAnalyserStage, MixedDirectAndDecryptedPaths) {
    make();
    AnalyserStartParam param;
    param.secretKey = KEY32;
    ASSERT_EQ(startUsb(param), 0);
    ASSERT_TRUE(usbConsumer);
    EXPECT_EQ(usbKind, 1);

    sim::StreamConfig plain;
    sim::StreamConfig sealed;
    sealed.cryptAlgo = 1;
    sealed.key = KEY32;
    constexpr int N = 60;
    std::map<int64_t, Bytes> sent;
    for (int64_t s = 0; s < N; ++s) {
        sent[s] = sim::patternBytes(200 + s, static_cast<uint32_t>(s));
        usbConsumer(test::packetOf(framePacket(s % 3 == 0 ? sealed : plain, s, sent[s])));
    }
    ASSERT_TRUE(checker->waitFor(N));
    const auto got = byIndex(checker->packets());
    for (int64_t i = 0; i < N; ++i) {
        SCOPED_TRACE(i);
        const CheckedPacket& c = got[static_cast<size_t>(i)];
        EXPECT_EQ(c.packet.packetIndex, i);
        EXPECT_EQ(c.packet.seqNum.full(), i);
        EXPECT_FALSE(c.decryptFailed);
        EXPECT_EQ(c.payload, sent[i]);
        if (i % 3 == 0) {
            EXPECT_THAT(c.thread, testing::AnyOf("Tamor-DDv-0_0", "Tamor-DDv-0_1"));
        } else {
            EXPECT_EQ(c.thread, "Tamor-PAv-0");
        }
    }
    EXPECT_EQ(rxInfo.videoFormat.load(), 1);
    EXPECT_EQ(analyser->stop(), 0);
}

// With an authentication key the header cannot switch checking off: a packet without a tag is
// refused and counted, a corrupted one too; the good ones pass.
TEST_F(PacketAnalyserStage, AuthenticationKeyRefusesUnauthenticatedPackets) {
    const sim::StreamConfig tagged = startAuthenticated();
    ASSERT_TRUE(usbConsumer);
    sim::StreamConfig plain;
    sim::StreamConfig wrongKey = tagged;
    wrongKey.authKey = Bytes(32, 0x55);

    const Bytes data = sim::patternBytes(300, 1);
    usbConsumer(test::packetOf(framePacket(tagged, 0, data)));
    usbConsumer(test::packetOf(framePacket(plain, 1, data)));     // asks for nothing
    usbConsumer(test::packetOf(framePacket(wrongKey, 2, data)));  // wrong tag
    sim::Datagram corrupt = framePacket(tagged, 3, data);
    corrupt.bytes.back() ^= 0x01;
    usbConsumer(test::packetOf(corrupt));
    usbConsumer(test::packetOf(framePacket(tagged, 4, data)));

    ASSERT_TRUE(checker->waitFor(5));
    const auto got = byIndex(checker->packets());
    const std::vector<bool> failed = {false, true, true, true, false};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].decryptFailed, failed[i]) << i;
        if (!failed[i]) {
            EXPECT_EQ(got[i].payload, data) << i;
        }
    }
    EXPECT_EQ(rxInfo.authFailed.load(), 3);
    EXPECT_EQ(rxInfo.decryptFailed.load(), 0);
    EXPECT_EQ(analyser->stop(), 0);
}

// An authenticated, encrypted video stream decrypts on two workers; the checker still gets every
// packet in hand-on order, byte-exact, the refused ones as placeholders at their place.
TEST_F(PacketAnalyserStage, TwoDecryptWorkersKeepTheOrder) {
    const sim::StreamConfig tagged = startAuthenticated();
    ASSERT_TRUE(usbConsumer);
    constexpr int64_t N = 400;
    std::map<int64_t, Bytes> sent;
    for (int64_t s = 0; s < N; ++s) {
        // Sizes vary so the two workers finish out of step.
        sent[s] = sim::patternBytes(s % 2 == 0 ? 1400 : 40 + s, static_cast<uint32_t>(s));
        sim::Datagram d = framePacket(tagged, s, sent[s]);
        if (s % 37 == 5)
            d.bytes.back() ^= 0x01;  // fails authentication
        usbConsumer(test::packetOf(d));
    }
    ASSERT_TRUE(checker->waitFor(N));
    const auto got = checker->packets();  // in the order they reached the checker
    ASSERT_EQ(got.size(), static_cast<size_t>(N));
    int refused = 0;
    for (int64_t i = 0; i < N; ++i) {
        SCOPED_TRACE(i);
        const CheckedPacket& c = got[static_cast<size_t>(i)];
        ASSERT_EQ(c.packet.packetIndex, i);
        EXPECT_THAT(c.thread, testing::AnyOf("Tamor-DDv-0_0", "Tamor-DDv-0_1"));
        EXPECT_EQ(c.decryptFailed, i % 37 == 5);
        if (c.decryptFailed) {
            ++refused;
        } else {
            EXPECT_EQ(c.packet.seqNum.full(), i);
            EXPECT_EQ(c.payload, sent[i]);
        }
    }
    EXPECT_EQ(rxInfo.authFailed.load(), refused);
    EXPECT_EQ(decryptWorkers, 2);
    EXPECT_EQ(analyser->stop(), 0);
}

// Only video's rate needs its decryption spread; audio and metadata keep one worker.
TEST_F(PacketAnalyserStage, DecryptWorkersPerKind) {
    for (const auto& [kind, workers] : {std::pair{1, 2}, {2, 1}, {3, 1}}) {
        make(kind);
        EXPECT_EQ(decryptWorkers, workers) << kind;
        analyser.reset();
    }
}

TEST_F(PacketAnalyserStage, UnicastStartAttachesAndStopDetaches) {
    make(2);
    AnalyserStartParam param;
    param.connectType = AnalyserStartParam::UNICAST;
    param.address = "127.0.0.1";
    param.audioPort = 50001;
    ASSERT_EQ(analyser->start(4, param, nullptr, sources(), nullptr, nullptr), 0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].port, 50001);
    EXPECT_EQ(requests[0].kind, 2);
    EXPECT_EQ(requests[0].address, "127.0.0.1");
    EXPECT_EQ(requests[0].worker.get(), &analyser->worker());

    dispatcher->deliver(test::packetOf(test::datagram(test::frameHeader(9, sim::kPtypeAudio))));
    ASSERT_TRUE(checker->waitFor(1));
    EXPECT_EQ(rxInfo.audioFormat.load(), 0x801);

    dispatcherLog.stopResult = PF_UDP_NOT_REGISTERED;
    EXPECT_EQ(analyser->stop(), PF_UDP_NOT_REGISTERED);
    EXPECT_EQ(dispatcherLog.stops, 1);
    EXPECT_EQ(dispatcherLog.destroys, 1);
    EXPECT_EQ(analyser->stop(), ResultCode::kNotStarted);
}

TEST_F(PacketAnalyserStage, RefusedDispatcherUndoesTheStart) {
    make();
    connectResult = PF_UDP_ALREADY_REGISTERED;
    AnalyserStartParam param;
    param.connectType = AnalyserStartParam::MULTICAST;
    param.address = "239.0.0.1";
    EXPECT_EQ(analyser->start(4, param, nullptr, sources(), nullptr, nullptr),
              PF_UDP_ALREADY_REGISTERED);
    EXPECT_EQ(analyser->stop(), ResultCode::kNotStarted);
}

TEST_F(PacketAnalyserStage, UdpStartArgumentFailuresAreThrown) {
    make(4);
    AnalyserStartParam param;
    param.connectType = AnalyserStartParam::UNICAST;
    param.address = "127.0.0.1";
    try {
        analyser->start(1, param, nullptr, sources(), nullptr, nullptr);
        FAIL() << "no failure";
    } catch (const TamorError& e) {
        EXPECT_EQ(e.code(), ResultCode::kInvalidArgument);
    }
    analyser->stop();
    make(1);
    param.address.reset();
    try {
        analyser->start(1, param, nullptr, sources(), nullptr, nullptr);
        FAIL() << "no failure";
    } catch (const TamorError& e) {
        EXPECT_EQ(e.code(), ResultCode::kInternal);
    }
    EXPECT_TRUE(requests.empty());
}

TEST_F(PacketAnalyserStage, StopTwiceAndStopBeforeStart) {
    make();
    EXPECT_EQ(analyser->stop(), ResultCode::kNotStarted);
    ASSERT_EQ(startUsb(), 0);
    EXPECT_EQ(analyser->stop(), 0);
    EXPECT_EQ(analyser->stop(), ResultCode::kNotStarted);
}

TEST_F(PacketAnalyserStage, CheckerStartFailureIsReturned) {
    make();
    checker->startResult = ResultCode::kInternal;
    EXPECT_EQ(startUsb(), ResultCode::kInternal);
    EXPECT_EQ(analyser->stop(), ResultCode::kNotStarted);
}

// Records the packet layout reports.
struct SpecRecorder : ITamorDebugCallback {
    void onNotifyDebugEvent(int32_t, const TamorDebugEventInfo&) override {}
    void onNotifyPacketInfo(int32_t, int64_t, int32_t, int32_t, float) override {}
    void onNotifyPacketSpec(int32_t id, int32_t pp, int32_t cryptAlgo, int32_t keyLength,
                            int32_t auth, int32_t hasAuth) override {
        std::lock_guard lock(mutex);
        specs.push_back({id, pp, cryptAlgo, keyLength, auth, hasAuth});
    }
    std::mutex mutex;
    std::vector<std::vector<int32_t>> specs;
};

// The first packet of each kind: the format reported to the container and the packet layout to
// the debug callback, once per start.
TEST_F(PacketAnalyserStage, FirstPacketReportsFormatAndLayoutPerKind) {
    struct Row {
        int32_t kind;
        uint8_t ptype;
        uint8_t fbs, pp;
        int32_t videoFormat, audioFormat;
        int32_t specPp;
    };
    const std::vector<Row> rows = {
        {1, 0x03, 0, 2, 4, -1, 0},  // no FEC: the parity count is reported as 0
        {1, 0x00, 10, 2, 1, -1, 2},
        {2, 0x02, 0, 0, -1, 0x21, 0},
        {3, 0x40, 6, 1, -1, -1, 1},  // metadata reports no format
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        rxInfo.videoFormat = -1;
        rxInfo.audioFormat = -1;
        make(row.kind);
        auto spec = std::make_shared<SpecRecorder>();
        AnalyserStartParam param;
        param.connectType = AnalyserStartParam::USB;
        ASSERT_EQ(analyser->start(6, param, nullptr, sources(), spec, nullptr), 0);
        for (int64_t s = 0; s < 2; ++s) {
            sim::HeaderFields h = test::frameHeader(s, row.ptype);
            h.fbs = row.fbs;
            h.pp = row.pp;
            h.keyLength = 2;
            h.auth = 0;
            if (row.fbs > 0)
                h.seqb = 0;
            usbConsumer(test::packetOf(test::datagram(h)));
        }
        ASSERT_TRUE(checker->waitFor(2));
        EXPECT_EQ(rxInfo.videoFormat.load(), row.videoFormat);
        EXPECT_EQ(rxInfo.audioFormat.load(), row.audioFormat);
        std::lock_guard lock(spec->mutex);
        EXPECT_EQ(spec->specs, (std::vector<std::vector<int32_t>>{{6, row.specPp, 0, 2, 0, 0}}));
        EXPECT_EQ(analyser->stop(), 0);
    }
}

// A restart begins a new numbering and waits for a new first packet.
TEST_F(PacketAnalyserStage, RestartResetsTheAnalysis) {
    make();
    ASSERT_EQ(startUsb(), 0);
    for (int64_t s = 100; s < 103; ++s)
        usbConsumer(test::packetOf(test::datagram(test::frameHeader(s))));
    ASSERT_TRUE(checker->waitFor(3));
    ASSERT_EQ(analyser->stop(), 0);
    checker->forget();
    ASSERT_EQ(startUsb(), 0);
    usbConsumer(test::packetOf(Bytes(40, 0)));  // a piece cannot open the start
    usbConsumer(test::packetOf(test::datagram(test::frameHeader(5))));
    ASSERT_TRUE(checker->waitFor(1));
    drainAnalyser();
    const auto got = checker->packets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].packet.packetIndex, 0);
    EXPECT_EQ(got[0].packet.seqNum.full(), 5);
    EXPECT_EQ(analyser->stop(), 0);
}

// Sources keep calling while the stream stops: once stop has returned nothing more reaches
// the analysis, from the USB consumer or from a dispatcher's late job.
TEST_F(PacketAnalyserStage, NothingIsTakenAfterStopReturned) {
    make();
    ASSERT_EQ(startUsb(), 0);
    PacketConsumer consumer = usbConsumer;
    std::atomic<bool> running{true};
    std::atomic<int64_t> next{0};
    std::thread feeder([&] {
        while (running) {
            const int64_t s = next++;
            consumer(test::packetOf(test::datagram(test::frameHeader(s))));
        }
    });
    ASSERT_TRUE(checker->waitFor(50));
    ASSERT_EQ(analyser->stop(), 0);
    const size_t atStop = checker->packets().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    drainAnalyser();
    EXPECT_EQ(checker->packets().size(), atStop);
    running = false;
    feeder.join();
    EXPECT_GT(next.load(), static_cast<int64_t>(atStop));
}

TEST_F(PacketAnalyserStage, LateDispatcherDeliveryIsIgnored) {
    make();
    AnalyserStartParam param;
    param.connectType = AnalyserStartParam::UNICAST;
    param.address = "127.0.0.1";
    ASSERT_EQ(analyser->start(1, param, nullptr, sources(), nullptr, nullptr), 0);
    const DispatcherRequest request = dispatcher->request();
    ASSERT_EQ(analyser->stop(), 0);
    test::DispatcherLog log;
    FakeDispatcher late(request, log);
    late.deliver(test::packetOf(test::datagram(test::frameHeader(1))));
    drainAnalyser();
    EXPECT_TRUE(checker->packets().empty());
    // Nor does it land in the next start.
    ASSERT_EQ(analyser->start(1, param, nullptr, sources(), nullptr, nullptr), 0);
    late.deliver(test::packetOf(test::datagram(test::frameHeader(1))));
    drainAnalyser();
    EXPECT_TRUE(checker->packets().empty());
    EXPECT_EQ(analyser->stop(), 0);
}

// A slow stage holds many records while payloads keep coming: the bytes a record describes
// never change, and what does not fit in the ring budget is counted lost (and takes no index)
// instead of being written over older payloads. Once the stage lets go, the room is back.
TEST_F(PacketAnalyserStage, HeldRecordsKeepTheirBytesUnderLoad) {
    make(2);  // audio: the smallest ring, 512,000 bytes: 64 payloads of 8,000 bytes
    ASSERT_EQ(startUsb(), 0);
    checker->keepStorage = false;
    constexpr int32_t SIZE = 8000;
    constexpr int ROUNDS = 5;
    constexpr int PER_ROUND = 200;
    const auto expected = [](int64_t seq) {
        return sim::patternBytes(SIZE, static_cast<uint32_t>(seq));
    };
    std::mutex heldMutex;
    std::deque<PacketDataInfo> held;  // what the slow stage still works on
    std::atomic<int> corrupt{0};
    checker->onPacket = [&](const PacketDataInfo& p) {
        std::lock_guard lock(heldMutex);
        held.push_back(p);
    };
    const auto takeOne = [&] {
        std::lock_guard lock(heldMutex);
        if (held.empty())
            return false;
        if (test::windowBytes(held.front()) != expected(held.front().seqNum.full()))
            ++corrupt;
        held.pop_front();
        return true;
    };
    std::atomic<bool> running{true};
    std::thread slowStage([&] {
        while (running) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            takeOne();
        }
    });
    size_t before = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int64_t s = round * PER_ROUND; s < (round + 1) * PER_ROUND; ++s) {
            Bytes bytes = test::datagram(test::frameHeader(s, sim::kPtypeAudio), 0);
            const Bytes payload = expected(s);
            bytes.insert(bytes.end(), payload.begin(), payload.end());
            usbConsumer(test::packetOf(bytes));
        }
        drainAnalyser();
        while (takeOne()) {
        }
        const size_t now = checker->packets().size();
        EXPECT_GE(now - before, 64u) << "round " << round;  // the whole budget was free
        before = now;
    }
    running = false;
    slowStage.join();
    ASSERT_EQ(analyser->stop(), 0);

    EXPECT_EQ(corrupt.load(), 0);
    const auto got = checker->packets();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].packet.packetIndex, static_cast<int64_t>(i));
        EXPECT_EQ(got[i].payload, expected(got[i].packet.seqNum.full()));
    }
}

}  // namespace
}  // namespace tamor
