// CancelConnection through the test host: from another thread during each phase of Connect,
// with nothing to cancel, and racing a Connect that fails on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "tests/ptp_ip_adaptor/ip_adaptor_rig.h"

namespace ip_adaptor_test {
namespace {

using qalo_mandek::IDeviceConnection;
namespace op = tamor::camsim::op;

// CancelConnection from another thread while Connect waits in each phase: the cancel finds the
// connection, Connect gives up and returns null, and the host no longer names the connection.
TEST(IpAdaptorCancel, CancelsConnectInEveryPhase) {
    struct Row {
        const char* what;
        std::function<void(NetworkCamera&)> arrange;
        std::function<bool(NetworkCamera&)> reached;
    };
    auto silentAt = [](uint16_t code) {
        return [code](NetworkCamera& c) {
            tamor::camsim::Fault f;
            f.kind = tamor::camsim::FaultKind::Silence;
            f.phase = tamor::camsim::Phase::Response;
            c.model.injectFault(code, f, 1000);
        };
    };
    auto operationSeen = [](uint16_t code) {
        return [code](NetworkCamera& c) { return c.model.lastOperation(code).has_value(); };
    };
    const Row rows[] = {
        {"Init Command Ack wait",
         [](NetworkCamera& c) {
             tamor::ptpipsim::Knobs k;
             k.silentInitCommand = true;
             c.ptpip.setKnobs(k);
         },
         [](NetworkCamera& c) { return !c.ptpip.initRequests().empty(); }},
        {"Init Event Ack wait",
         [](NetworkCamera& c) {
             tamor::ptpipsim::Knobs k;
             k.silentInitEvent = true;
             c.ptpip.setKnobs(k);
         },
         [](NetworkCamera& c) { return c.ptpip.eventInitConnectionNumber() != 0; }},
        {"session open", silentAt(op::OpenSession), operationSeen(op::OpenSession)},
        {"vendor connect", silentAt(op::VendorConnect), operationSeen(op::VendorConnect)},
        {"DeviceInfo", silentAt(op::GetDeviceInfo), operationSeen(op::GetDeviceInfo)},
        {"extended device information", silentAt(op::GetExtDeviceInfo),
         operationSeen(op::GetExtDeviceInfo)},
    };
    for (const Row& row : rows) {
        NetworkCamera camera;
        camera.startNetwork();
        ASSERT_TRUE(camera.startPtpIp());
        row.arrange(camera);
        DetectedCamera record;
        ASSERT_TRUE(record) << row.what;
        HostRecords host;
        auto connecting =
            std::async(std::launch::async, [&] { return connect(record.get(), host); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!row.reached(camera) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(row.reached(camera)) << row.what;
        EXPECT_EQ(adaptor().CancelConnection(true, &host.core), 1) << row.what;
        EXPECT_EQ(connecting.get(), nullptr) << row.what;
        EXPECT_EQ(host.coreHost.GetConnection(), nullptr) << row.what;
    }
}

TEST(IpAdaptorCancel, CancelBeforeConnectAndWithNothingToCancel) {
    HostRecords host;
    EXPECT_EQ(adaptor().CancelConnection(false, &host.core), 1);
    // Nobody connects: the call gives up after its window.
    EXPECT_EQ(adaptor().CancelConnection(true, &host.core), 0);
    EXPECT_EQ(adaptor().CancelConnection(true, nullptr), 0);
}

// A Connect that fails on its own while another thread cancels: the cancel never reaches a
// deleted connection (run under the sanitizers).
TEST(IpAdaptorCancel, CancelRacingAFailingConnect) {
    NetworkCamera camera;
    camera.startNetwork();
    DetectedCamera record;
    ASSERT_TRUE(record);
    for (int i = 0; i < 4; ++i) {
        HostRecords host;
        auto cancelling = std::async(std::launch::async,
                                     [&] { return adaptor().CancelConnection(true, &host.core); });
        EXPECT_EQ(connect(record.get(), host), nullptr);  // nothing listens on 15740
        cancelling.get();
        EXPECT_EQ(host.coreHost.GetConnection(), nullptr);
    }
}

}  // namespace
}  // namespace ip_adaptor_test
