// Unicast dispatchers over real UDP on loopback (run in a private network namespace: fixed
// ports, and 127.0.0.2 as a second camera).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "rxlib/data/result_code.h"
#include "rxlib/intake/base_packet_dispatcher.h"
#include "rxlib/intake/packet_dispatcher.h"
#include "rxlib/utils/worker_utils.h"
#include "tests/intake/packet_sink.h"
#include "testsupport/udp_sender.h"

namespace tamor {
namespace {

using test::checkedTag;
using test::PacketSink;
using test::taggedDatagram;

// Kind codes for the requests; the dispatcher names show 1 as v, 2 as a and 3 as m.
constexpr int32_t kVideo = 1;
constexpr int32_t kAudio = 2;
// Sender addresses; each UdpSender sends from one of them, and the dispatchers match incoming
// datagrams against the registered source.
const std::string kCameraA = "127.0.0.1";
const std::string kCameraB = "127.0.0.2";

// Requests a unicast dispatcher for source on port; with no bind address the name shows any:port.
PacketDispatcher::Result request(int32_t kind, int32_t port, const std::string& source,
                                 PacketSink& sink,
                                 const std::optional<std::string>& bind = std::nullopt) {
    return PacketDispatcher::requestUnicastPacket(kind, port, bind, source, sink.worker(),
                                                  sink.consumer());
}

// Sends count datagrams tagged tag from sender to port.
void sendTagged(sim::UdpSender& sender, int32_t port, uint8_t tag, uint32_t first, uint32_t count,
                std::size_t size = 1200) {
    // Each datagram is tagged and numbered from first, so receivers can tell senders apart and
    // check every byte. The ASSERT inside returns only from this helper, not from the calling
    // test.
    for (uint32_t i = first; i < first + count; ++i) {
        ASSERT_EQ(
            sender.send("127.0.0.1", static_cast<uint16_t>(port), taggedDatagram(tag, i, size)), 0);
    }
}

// Counts records that pass the byte check and carry tag; a corrupted record gives -1 and never
// matches.
std::size_t countTag(const std::vector<PacketDataInfo>& packets, int32_t tag) {
    std::size_t n = 0;
    for (const PacketDataInfo& p : packets) {
        n += checkedTag(p) == tag ? 1 : 0;
    }
    return n;
}

// Two sources on one port share one dispatcher (same name), and each record goes to the sink
// registered for its sender.
TEST(UnicastPacketDispatcher, TwoSourcesShareOnePort) {
    constexpr int32_t port = 56001;
    PacketSink sinkA("sinkA");
    PacketSink sinkB("sinkB");
    sim::UdpSender cameraA(kCameraA);
    sim::UdpSender cameraB(kCameraB);

    auto [codeA, handleA] = request(kVideo, port, kCameraA, sinkA);
    ASSERT_EQ(codeA, 0);
    EXPECT_EQ(handleA->name(), "PD-Uv-any:56001");
    sendTagged(cameraA, port, 'A', 0, 1);
    ASSERT_TRUE(sinkA.waitFor(1));
    // With a single client, the receive array has the base size for the kind.
    EXPECT_EQ(sinkA.packets()[0].capacity(), BasePacketDispatcher::baseBufferSize(kVideo));

    // Registering B on the same port joins the existing dispatcher instead of binding a second
    // socket.
    auto [codeB, handleB] = request(kVideo, port, kCameraB, sinkB);
    ASSERT_EQ(codeB, 0);
    EXPECT_EQ(handleB->name(), handleA->name());
    for (uint32_t round = 0; round < 20; ++round) {
        sendTagged(cameraA, port, 'A', 1 + round, 1);
        sendTagged(cameraB, port, 'B', round, 1);
    }
    ASSERT_TRUE(sinkA.waitFor(21));
    ASSERT_TRUE(sinkB.waitFor(20));
    const auto a = sinkA.packets();
    const auto b = sinkB.packets();
    EXPECT_EQ(countTag(a, 'A'), a.size());
    EXPECT_EQ(countTag(b, 'B'), b.size());
    // The area grew for the second client: the latest records lie in an array twice the size.
    EXPECT_EQ(a.back().capacity(), 2 * BasePacketDispatcher::baseBufferSize(kVideo));
    EXPECT_EQ(b.back().capacity(), 2 * BasePacketDispatcher::baseBufferSize(kVideo));

    // Stopping one source keeps the other receiving.
    EXPECT_EQ(handleA->stopPacket(), 0);
    // After A is stopped and destroyed, A's datagrams get no further delivery while B keeps
    // receiving.
    EXPECT_EQ(handleA->destroy(), 0);
    sendTagged(cameraA, port, 'A', 100, 5);
    sendTagged(cameraB, port, 'B', 100, 5);
    ASSERT_TRUE(sinkB.waitFor(25));
    // Draining A's worker makes any job posted before the stop run first, so the comparison with
    // A's earlier count is not early.
    sinkA.drain();
    EXPECT_EQ(sinkA.count(), a.size());

    // Stopping the last one closes the socket: a new start on the port binds it again.
    EXPECT_EQ(handleB->stopPacket(), 0);
    // A second stop on the same handle reports kNotStarted.
    EXPECT_EQ(handleB->stopPacket(), ResultCode::kNotStarted);
    EXPECT_EQ(handleB->destroy(), 0);
    PacketSink sinkC("sinkC");
    // C gets a fresh dispatcher on the rebound port, so its array is back to the base size.
    auto [codeC, handleC] = request(kVideo, port, kCameraB, sinkC);
    ASSERT_EQ(codeC, 0);
    sendTagged(cameraB, port, 'C', 0, 3);
    ASSERT_TRUE(sinkC.waitFor(3));
    EXPECT_EQ(countTag(sinkC.packets(), 'C'), 3u);
    EXPECT_EQ(sinkC.packets()[0].capacity(), BasePacketDispatcher::baseBufferSize(kVideo));
    EXPECT_EQ(handleC->stopPacket(), 0);
    EXPECT_EQ(handleC->destroy(), 0);
}

// A sender with no registration is dropped; draining after the five expected records checks that
// no stranger's record arrived too.
TEST(UnicastPacketDispatcher, UnregisteredSourceIsDropped) {
    constexpr int32_t port = 56011;
    PacketSink sink("sink");
    sim::UdpSender cameraA(kCameraA);
    sim::UdpSender stranger(kCameraB);
    auto [code, handle] = request(kAudio, port, kCameraA, sink);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(handle->name(), "PD-Ua-any:56011");
    sendTagged(stranger, port, 'X', 0, 5);
    sendTagged(cameraA, port, 'A', 0, 5);
    ASSERT_TRUE(sink.waitFor(5));
    sink.drain();
    EXPECT_EQ(countTag(sink.packets(), 'A'), 5u);
    EXPECT_EQ(sink.count(), 5u);
    EXPECT_EQ(handle->stopPacket(), 0);
    EXPECT_EQ(handle->destroy(), 0);
}

TEST(UnicastPacketDispatcher, BindAddressNamesTheDispatcher) {
    PacketSink sink("sink");
    // With a bind address, the name shows it in place of any; kind 3 shows as m.
    auto [code, handle] = request(3, 56021, kCameraA, sink, "127.0.0.1");
    ASSERT_EQ(code, 0);
    EXPECT_EQ(handle->name(), "PD-Um-127.0.0.1:56021");
    EXPECT_EQ(handle->stopPacket(), 0);
    EXPECT_EQ(handle->destroy(), 0);
}

TEST(UnicastPacketDispatcher, StopWhileBlockedInReceiveReturns) {
    PacketSink sink("sink");
    auto [code, handle] = request(kVideo, 56031, kCameraA, sink);
    ASSERT_EQ(code, 0);
    sink.drain();
    EXPECT_EQ(handle->stopPacket(), 0);  // the loop waits in receive: close must wake it
    EXPECT_EQ(handle->destroy(), 0);
}

// A source that does not parse is refused with PF_UDP_INVALID_ARGUMENT and a null handle, and the
// worker registry count is unchanged.
TEST(UnicastPacketDispatcher, RefusedFirstSourceLeavesNothingBehind) {
    constexpr int32_t port = 56041;
    PacketSink sink("sink");
    const std::size_t workers = WorkerUtils::registeredCount();
    auto [code, handle] = request(kVideo, port, "1.2.3", sink);
    EXPECT_EQ(code, PF_UDP_INVALID_ARGUMENT);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(WorkerUtils::registeredCount(), workers);
    // The refused dispatcher's socket is gone: the port can be bound again.
    auto [again, next] = request(kVideo, port, kCameraA, sink);
    ASSERT_EQ(again, 0);
    EXPECT_EQ(next->stopPacket(), 0);
    EXPECT_EQ(next->destroy(), 0);
}

// A second registration of the same source on the same port fails with PF_UDP_ALREADY_REGISTERED,
// and the first registration still receives.
TEST(UnicastPacketDispatcher, SameSourceTwiceIsRefusedWithoutHarm) {
    constexpr int32_t port = 56051;
    PacketSink sink("sink");
    sim::UdpSender cameraA(kCameraA);
    auto [code, handle] = request(kVideo, port, kCameraA, sink);
    ASSERT_EQ(code, 0);
    auto [twice, none] = request(kVideo, port, kCameraA, sink);
    EXPECT_EQ(twice, PF_UDP_ALREADY_REGISTERED);
    EXPECT_EQ(none, nullptr);
    sendTagged(cameraA, port, 'A', 0, 2);
    ASSERT_TRUE(sink.waitFor(2));
    EXPECT_EQ(handle->stopPacket(), 0);
    EXPECT_EQ(handle->destroy(), 0);
}

// Records keep their bytes however far the receiver has moved on: the sinks hold every record
// while many times the receive area's size goes through it.
TEST(UnicastPacketDispatcher, HeldRecordsAreNeverOverwritten) {
    constexpr int32_t port = 56061;
    // Both sources send in bursts of 16 with a short pause, A here and B on its own thread, so
    // their records interleave. All 2000 per source must still arrive with every byte intact.
    constexpr uint32_t perSource = 2000;
    PacketSink sinkA("sinkA");
    PacketSink sinkB("sinkB");
    sim::UdpSender cameraA(kCameraA);
    sim::UdpSender cameraB(kCameraB);
    auto [codeA, handleA] = request(kAudio, port, kCameraA, sinkA);
    auto [codeB, handleB] = request(kAudio, port, kCameraB, sinkB);
    ASSERT_EQ(codeA, 0);
    ASSERT_EQ(codeB, 0);
    std::thread sendB([&] {
        for (uint32_t i = 0; i < perSource; i += 16) {
            sendTagged(cameraB, port, 'B', i, 16, 1401);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (uint32_t i = 0; i < perSource; i += 16) {
        sendTagged(cameraA, port, 'A', i, 16, 1399);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    sendB.join();
    ASSERT_TRUE(sinkA.waitFor(perSource));
    ASSERT_TRUE(sinkB.waitFor(perSource));
    EXPECT_EQ(handleA->stopPacket(), 0);
    EXPECT_EQ(handleB->stopPacket(), 0);
    EXPECT_EQ(countTag(sinkA.packets(), 'A'), perSource);
    EXPECT_EQ(countTag(sinkB.packets(), 'B'), perSource);
    handleA->destroy();
    handleB->destroy();
}

// Sources come and go on a port while another one receives: the slots are shared with the
// receive loop without a race, and once a stop has returned nothing more reaches that source.
TEST(UnicastPacketDispatcher, SourcesComeAndGoWhileReceiving) {
    constexpr int32_t port = 56071;
    PacketSink steady("steady");
    PacketSink churn("churn");
    sim::UdpSender cameraA(kCameraA);
    sim::UdpSender cameraB(kCameraB);
    auto [code, handle] = request(kVideo, port, kCameraA, steady);
    ASSERT_EQ(code, 0);
    std::atomic<bool> sending{true};
    // Keeps both cameras sending about every 50 µs until sending is cleared, so each churn
    // registration starts and stops under live traffic; send results are not checked.
    std::thread sender([&] {
        for (uint32_t i = 0; sending.load(); ++i) {
            cameraA.send("127.0.0.1", port, taggedDatagram('A', i, 300));
            cameraB.send("127.0.0.1", port, taggedDatagram('B', i, 300));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    // Per churn registration: over is set once its stop has returned and its worker has drained,
    // late counts callbacks after that, and foreign counts records not from B.
    struct Run {
        std::atomic<bool> over{false};
        std::atomic<int32_t> late{0};
        std::atomic<int32_t> foreign{0};
    };
    std::vector<std::shared_ptr<Run>> runs;
    for (int32_t i = 0; i < 30; ++i) {
        auto run = std::make_shared<Run>();
        runs.push_back(run);
        // Each of the 30 rounds registers B on the running port, lets it receive for about 2 ms,
        // then stops and destroys it.
        auto [c, h] = PacketDispatcher::requestUnicastPacket(
            kVideo, port, std::nullopt, kCameraB, churn.worker(), [run](const PacketDataInfo& p) {
                run->late += run->over.load() ? 1 : 0;
                run->foreign += checkedTag(p) == 'B' ? 0 : 1;
            });
        ASSERT_EQ(c, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(h->stopPacket(), 0);
        churn.drain();  // what was posted before the stop returned has run
        // over is set only after the drain, so a callback counted as late ran after the stop
        // returned and all earlier jobs had finished.
        run->over = true;
        EXPECT_EQ(h->destroy(), 0);
    }
    // Ten more records for A after all the churn show the shared loop kept receiving.
    const std::size_t before = steady.count();
    ASSERT_TRUE(steady.waitFor(before + 10));  // the shared loop is still receiving
    sending = false;
    sender.join();
    churn.drain();
    for (const auto& run : runs) {
        EXPECT_EQ(run->late.load(), 0);
        EXPECT_EQ(run->foreign.load(), 0);
    }
    // A's sink holds only intact A records, so no B record crossed over during the churn.
    EXPECT_EQ(countTag(steady.packets(), 'A'), steady.count());
    EXPECT_EQ(handle->stopPacket(), 0);
    EXPECT_EQ(handle->destroy(), 0);
}

}  // namespace
}  // namespace tamor
