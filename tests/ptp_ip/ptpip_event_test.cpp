// The event connection and the synthetic connection events: camera events on the event thread,
// probes both ways, the rules of 0xFFF4/0xFFF5/0xFFF6, and no handler call after disconnect.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "ptp_ip/PtpIpResult.h"
#include "tests/ptp_ip/ptpip_fixture.h"

namespace {

using namespace ptpiptest;
namespace op = tamor::camsim::op;
using tamor::camsim::Fault;
using tamor::camsim::FaultKind;
using tamor::camsim::Phase;

int storageIds(ptpipconnection& c) {
    uint8_t* p = nullptr;
    int n = 0;
    int r = c.getStorageIDs(&p, &n);
    std::free(p);
    return r;
}

TEST(PtpIpEvents, CameraEventsReachTheHandler) {
    Rig rig;
    EventSink sink;
    rig.client->seteventcallback(&sink, &EventSink::handler);
    ASSERT_EQ(rig.connect(), 0);
    rig.model.queueEvent({0x4002, 0, {1, 2, 3}});
    rig.model.queueEvent({0x400D, 0, {}});
    ASSERT_TRUE(eventually([&] { return sink.all().size() == 2; }));
    auto events = sink.all();
    EXPECT_EQ(events[0].code, 0x4002);
    EXPECT_EQ(events[0].p1, 1u);
    EXPECT_EQ(events[0].p3, 3u);
    EXPECT_EQ(events[1].code, 0x400D);
    EXPECT_EQ(events[1].p1, 0u);
}

TEST(PtpIpEvents, CameraProbeIsAnswered) {
    Rig rig;
    ASSERT_EQ(rig.connect(), 0);
    rig.camera.sendProbeRequest();
    EXPECT_TRUE(eventually([&] { return rig.camera.probeResponsesSeen() == 1; }));
}

TEST(PtpIpEvents, OversizedAndShortEventPacketsAreDroppedAndReadingGoesOn) {
    Rig rig;
    EventSink sink;
    rig.client->seteventcallback(&sink, &EventSink::handler);
    ASSERT_EQ(rig.connect(), 0);
    // {9, 8, one byte}: no room for an event code. Then a 5000-byte event, then a small one.
    std::vector<uint8_t> bytes = {9, 0, 0, 0, 8, 0, 0, 0, 1};
    std::vector<uint8_t> big(5000, 0);
    big[0] = 0x88, big[1] = 0x13, big[4] = 8, big[8] = 0x06, big[9] = 0x40, big[14] = 42;
    bytes.insert(bytes.end(), big.begin(), big.end());
    std::vector<uint8_t> small = {14, 0, 0, 0, 8, 0, 0, 0, 0x02, 0x40, 0, 0, 0, 0};
    bytes.insert(bytes.end(), small.begin(), small.end());
    rig.camera.sendEventBytes(bytes);
    ASSERT_TRUE(eventually([&] { return sink.all().size() == 2; }));
    EXPECT_EQ(sink.all()[0].code, 0x4006);
    EXPECT_EQ(sink.all()[0].p1, 42u);
    EXPECT_EQ(sink.all()[1].code, 0x4002);
}

TEST(PtpIpEvents, SyntheticEventsFollowTheLinkState) {
    Rig rig;
    EventSink sink;
    rig.client->seteventcallback(&sink, &EventSink::handler);
    ASSERT_EQ(rig.connect(), 0);
    EXPECT_TRUE(sink.codes().empty());
    // The silent calls run on a clock a thousand times faster, the answered one on the real clock.
    auto silence = [&] {
        rig.model.injectFault(op::GetStorageIDs, Fault{FaultKind::Silence, Phase::Response});
        rig.clock.setFactor(1000);
    };
    silence();
    EXPECT_EQ(storageIds(*rig.client), ptpip::kTimedOutOrCancelled);
    silence();
    EXPECT_EQ(storageIds(*rig.client), ptpip::kTimedOutOrCancelled);
    // One 0xFFF6 for both; failed reads over 5 s raised it at most once per call and not again.
    EXPECT_EQ(sink.codes(), (std::vector<uint16_t>{0xFFF6}));
    rig.clock.setFactor(1);
    EXPECT_EQ(storageIds(*rig.client), 0);
    EXPECT_EQ(sink.codes(), (std::vector<uint16_t>{0xFFF6, 0xFFF5}));
    silence();
    EXPECT_EQ(storageIds(*rig.client), ptpip::kTimedOutOrCancelled);
    rig.clock.setFactor(1);
    auto k = rig.camera.knobs();
    k.closeCommandOnOp = op::GetStorageIDs;
    rig.camera.setKnobs(k);
    EXPECT_EQ(storageIds(*rig.client), ptpip::kConnectionClosed);
    // Still closed: no second 0xFFF4.
    EXPECT_EQ(storageIds(*rig.client), ptpip::kConnectionClosed);
    EXPECT_EQ(sink.codes(), (std::vector<uint16_t>{0xFFF6, 0xFFF5, 0xFFF6, 0xFFF4}));
    for (auto& e : sink.all())
        EXPECT_EQ(e.p1 | e.p2 | e.p3, 0u);
}

std::atomic<int> nullUserCalls{0};
void countingHandler(void* user, uint16_t, uint32_t, uint32_t, uint32_t) {
    EXPECT_EQ(user, nullptr);
    ++nullUserCalls;
}

TEST(PtpIpEvents, WithoutUserPointerOnlyCameraEvents) {
    Rig rig;
    rig.client->seteventcallback(nullptr, &countingHandler);
    ASSERT_EQ(rig.connect(), 0);
    rig.clock.setFactor(1000);
    rig.model.injectFault(op::GetStorageIDs, Fault{FaultKind::Silence, Phase::Response});
    EXPECT_EQ(storageIds(*rig.client), ptpip::kTimedOutOrCancelled);
    EXPECT_EQ(nullUserCalls.load(), 0);
    rig.model.queueEvent({0x4002, 0, {}});
    EXPECT_TRUE(eventually([] { return nullUserCalls.load() == 1; }));
}

// A slow handler under a flood of events: after disconnect returns, no call comes any more.
TEST(PtpIpEvents, NoHandlerCallAfterDisconnect) {
    Rig rig;
    static std::atomic<int> calls{0};
    static std::atomic<bool> released{false};
    calls = 0;
    released = false;
    struct Slow {
        static void handler(void*, uint16_t, uint32_t, uint32_t, uint32_t) {
            EXPECT_FALSE(released.load());
            ++calls;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    int user = 0;
    rig.client->seteventcallback(&user, &Slow::handler);
    ASSERT_EQ(rig.connect(), 0);
    for (int i = 0; i < 5000; ++i)
        rig.model.queueEvent({0x4002, 0, {uint32_t(i)}});
    ASSERT_TRUE(eventually([] { return calls.load() > 10; }));
    EXPECT_EQ(rig.client->disconnectptpip(), 0);
    released = true;
    int after = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.load(), after);
}

// Disconnect joins an event thread that waits for the rest of a half-sent packet.
TEST(PtpIpEvents, DisconnectJoinsAThreadInTheMiddleOfAPacket) {
    Rig rig;
    ptpip::Timing t = testTiming(&rig.clock);
    t.eventReadTimeoutMs = 5000;
    rig.client->settiming(t);
    ASSERT_EQ(rig.connect(), 0);
    rig.camera.sendEventBytes({26, 0, 0, 0, 8, 0, 0, 0, 2, 0x40});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.client->disconnectptpip(), 0);
}

// Storm: the camera probes its event connection from another thread, at seeded random moments,
// while the host connects and disconnects over and over. A probe must never be written to an
// event connection the camera is closing, nor to a descriptor reused after that close (run
// under ThreadSanitizer); the watchdog ends the storm should a round hang.
TEST(PtpIpEvents, CameraProbesRacingTheCloseOfItsEventConnection) {
    constexpr int kRounds = 40;
    Rig rig;
    std::atomic<bool> storming{true};
    std::thread prober([&] {
        std::mt19937 random(20261215);
        std::uniform_int_distribution<int> pauseUs(0, 300);
        const auto watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (storming && std::chrono::steady_clock::now() < watchdog) {
            rig.camera.sendProbeRequest();
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
        }
    });
    int connected = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (rig.connect() != 0)
            break;
        ++connected;
        EXPECT_EQ(rig.client->disconnectptpip(), 0);
    }
    storming = false;
    prober.join();
    EXPECT_EQ(connected, kRounds);
    EXPECT_TRUE(rig.camera.violations().empty());
}

}  // namespace
