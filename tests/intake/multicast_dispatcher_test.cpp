// Multicast dispatchers: two groups on one port, each loop on its analyser's worker (run in a
// private network namespace whose loopback carries multicast).
#include <gtest/gtest.h>

#include "rxlib/data/result_code.h"
#include "rxlib/intake/packet_dispatcher.h"
#include "tests/intake/packet_sink.h"
#include "testsupport/udp_sender.h"

namespace tamor {
namespace {

using test::checkedTag;
using test::PacketSink;
using test::taggedDatagram;

// Port shared by both groups in the first test; the later tests use kPort + 2 and kPort + 4, so
// each test binds a port that no other test in this file holds.
constexpr int32_t kPort = 55011;

// Requests kind 1 on kPort with no bind address; the dispatcher hands each packet to the sink's
// consumer on the sink's worker.
PacketDispatcher::Result request(int32_t group, const std::string& address, PacketSink& sink) {
    return PacketDispatcher::requestMulticastPacket(1, kPort, std::nullopt, group, address,
                                                    sink.worker(), sink.consumer());
}

// Both groups use kPort, and the names differ only by group (g1, g2). Each sink must see only the
// datagrams sent to its own group address.
TEST(MulticastPacketDispatcher, TwoGroupsOnOnePortDoNotCrossTalk) {
    PacketSink sink1("group1");
    PacketSink sink2("group2");
    auto [code1, handle1] = request(1, "239.0.0.5", sink1);
    auto [code2, handle2] = request(2, "239.0.0.10", sink2);
    ASSERT_EQ(code1, 0);
    ASSERT_EQ(code2, 0);
    EXPECT_EQ(handle1->name(), "PD-Mv-g1");
    EXPECT_EQ(handle2->name(), "PD-Mv-g2");

    sim::UdpSender camera("127.0.0.1");
    camera.enableMulticast();
    // Each iteration sends to both group addresses, so each receive loop has the other group's
    // traffic arriving on the same port while it runs.
    for (uint32_t i = 0; i < 40; ++i) {
        ASSERT_EQ(camera.send("239.0.0.5", kPort, taggedDatagram('1', i, 900)), 0);
        ASSERT_EQ(camera.send("239.0.0.10", kPort, taggedDatagram('2', i, 1100)), 0);
    }
    ASSERT_TRUE(sink1.waitFor(40));
    ASSERT_TRUE(sink2.waitFor(40));

    // Stopping returns although each loop is blocked in receive on its sink's worker.
    EXPECT_EQ(handle1->stopPacket(), 0);
    EXPECT_EQ(handle2->stopPacket(), 0);
    // checkedTag rereads every byte, so a record from the other group, or one whose bytes were
    // overwritten, yields something other than the expected tag.
    for (const PacketDataInfo& p : sink1.packets()) {
        EXPECT_EQ(checkedTag(p), '1');
    }
    for (const PacketDataInfo& p : sink2.packets()) {
        EXPECT_EQ(checkedTag(p), '2');
    }
    // waitFor only proves at least 40 arrived; exactly 40 also rules out duplicates or extra
    // records reaching a sink.
    EXPECT_EQ(sink1.count(), 40u);
    EXPECT_EQ(sink2.count(), 40u);
    EXPECT_EQ(handle1->destroy(), 0);
    EXPECT_EQ(handle2->destroy(), 0);

    // The analyser's worker is free again once the loop has ended.
    sink1.drain();
}

// connect picks the dispatcher from connectType. 2 gives a multicast one named from kind and group
// (kind 2 shows as a), 1 gives a unicast one named any:port since no bind address is set, and 3
// gives kInternal with a null handle.
TEST(MulticastPacketDispatcher, ConnectorServesBothKinds) {
    PacketSink sink("sink");
    DispatcherRequest r;
    r.connectType = 2;
    r.kind = 2;
    r.port = kPort + 2;
    r.group = 3;
    r.address = "239.0.0.15";
    r.worker = sink.worker();
    r.callback = sink.consumer();
    auto [code, handle] = PacketDispatcher::connect(r);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(handle->name(), "PD-Ma-g3");
    EXPECT_EQ(handle->stopPacket(), 0);
    EXPECT_EQ(handle->destroy(), 0);

    // Only connectType and address change, so kind 2 and port kPort + 2 (55013) carry over into
    // the unicast name.
    r.connectType = 1;
    r.address = "127.0.0.1";
    auto [unicastCode, unicast] = PacketDispatcher::connect(r);
    ASSERT_EQ(unicastCode, 0);
    EXPECT_EQ(unicast->name(), "PD-Ua-any:55013");
    EXPECT_EQ(unicast->stopPacket(), 0);

    r.connectType = 3;
    auto [usbCode, none] = PacketDispatcher::connect(r);
    EXPECT_EQ(usbCode, ResultCode::kInternal);
    EXPECT_EQ(none, nullptr);
}

// After installConnector, a call through dispatcherConnector must still build the multicast
// dispatcher; kind 3 shows as m and group 4 as g4 in its name.
TEST(MulticastPacketDispatcher, InstalledConnectorIsUsed) {
    PacketDispatcher::installConnector();
    PacketSink sink("sink");
    DispatcherRequest r;
    r.connectType = 2;
    r.kind = 3;
    r.port = kPort + 4;
    r.group = 4;
    r.address = "239.0.0.20";
    r.worker = sink.worker();
    r.callback = sink.consumer();
    auto [code, handle] = dispatcherConnector(r);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(handle->name(), "PD-Mm-g4");
    EXPECT_EQ(handle->stopPacket(), 0);
}

}  // namespace
}  // namespace tamor
