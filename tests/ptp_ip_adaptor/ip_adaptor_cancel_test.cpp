// CancelConnection through the test host: from another thread during each phase of Connect,
// with nothing to cancel, and racing a Connect that fails on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <random>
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

// Safety net of the waits below; a bound on the test, never a timing claim.
constexpr auto kSafetyNet = std::chrono::seconds(30);

bool eventually(const std::function<bool()>& reached) {
    const auto until = std::chrono::steady_clock::now() + kSafetyNet;
    while (!reached()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What a cancel did to a Connect on another thread whose MAC-address check (the description
// server's first request after enumeration) the server holds: the cancel lands once that check
// has begun. The server lets go right after the cancel, or, with waitForConnect, only once
// Connect has returned (or at the safety net).
struct CancelInHeldMacCheck {
    bool macCheckBegun = false;
    int32_t cancelled = -1;
    bool returnedWhileHeld = false;
    IDeviceConnection* connection = nullptr;
};

CancelInHeldMacCheck cancelDuringHeldMacCheck(bool waitForConnect) {
    NetworkCamera camera;
    camera.startNetwork();
    CancelInHeldMacCheck outcome;
    if (!camera.startPtpIp())
        return outcome;
    DetectedCamera record;
    if (!record)
        return outcome;
    camera_network::DescriptionHttpServer& http = camera.network()->http();
    const size_t macCheckFirstRequest = http.requests().size();
    http.holdFrom(macCheckFirstRequest);
    HostRecords host;
    std::atomic<bool> released{false};
    std::atomic<bool> returnedWhileHeld{false};
    auto connecting = std::async(std::launch::async, [&] {
        IDeviceConnection* connection = connect(record.get(), host);
        returnedWhileHeld = !released;
        return connection;
    });
    outcome.macCheckBegun =
        eventually([&] { return http.requests().size() > macCheckFirstRequest; });
    outcome.cancelled = adaptor().CancelConnection(true, &host.core);
    if (waitForConnect)
        (void)connecting.wait_for(kSafetyNet);
    released = true;
    http.releaseHeld();
    outcome.connection = connecting.get();
    outcome.returnedWhileHeld = returnedWhileHeld;
    EXPECT_EQ(host.coreHost.GetConnection(), nullptr);
    return outcome;
}

// A cancel that lands while Connect checks the camera's MAC address (the description server
// holds that fetch until the cancel has answered): the cancel found the connection being set
// up, so Connect must not return it.
TEST(IpAdaptorCancel, CancelDuringTheMacCheckEndsConnectWithNull) {
    CancelInHeldMacCheck outcome = cancelDuringHeldMacCheck(false);
    EXPECT_TRUE(outcome.macCheckBegun);
    EXPECT_EQ(outcome.cancelled, 1);
    EXPECT_EQ(outcome.connection, nullptr);
    if (outcome.connection != nullptr)
        adaptor().ReleaseConnection(&outcome.connection);
}

// A cancel that lands while the description server holds the MAC-address check and stays
// silent: Connect ends with null at the check's next read, not when the server lets go.
TEST(IpAdaptorCancel, CancelDuringASilentMacCheckEndsConnectWhileTheServerHolds) {
    CancelInHeldMacCheck outcome = cancelDuringHeldMacCheck(true);
    EXPECT_TRUE(outcome.macCheckBegun);
    EXPECT_EQ(outcome.cancelled, 1);
    EXPECT_TRUE(outcome.returnedWhileHeld);
    EXPECT_EQ(outcome.connection, nullptr);
    if (outcome.connection != nullptr)
        adaptor().ReleaseConnection(&outcome.connection);
}

// A careless host that still names a connection after releasing it: a cancel then must not
// reach the freed connection (run under the sanitizers). Nothing is being set up, so the cancel
// finds nothing to mark.
TEST(IpAdaptorCancel, CancelAfterReleaseNeverReachesTheFreedConnection) {
    NetworkCamera camera;
    camera.startNetwork();
    ASSERT_TRUE(camera.startPtpIp());
    DetectedCamera record;
    ASSERT_TRUE(record);
    HostRecords host;
    host.coreHost.KeepRecordAfterConnect(true);
    IDeviceConnection* connection = connect(record.get(), host);
    ASSERT_NE(connection, nullptr);
    IDeviceConnection* const stale = connection;
    EXPECT_EQ(adaptor().ReleaseConnection(&connection), 1);
    ASSERT_EQ(host.coreHost.GetConnection(), stale);
    EXPECT_EQ(adaptor().CancelConnection(true, &host.core), 0);
}

// A connection that Connect returned is no longer being set up: a cancel from a host that
// still names it leaves it working.
TEST(IpAdaptorCancel, CancelAfterConnectLeavesTheReturnedConnectionAlive) {
    NetworkCamera camera;
    camera.startNetwork();
    ASSERT_TRUE(camera.startPtpIp());
    DetectedCamera record;
    ASSERT_TRUE(record);
    HostRecords host;
    host.coreHost.KeepRecordAfterConnect(true);
    IDeviceConnection* connection = connect(record.get(), host);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(adaptor().CancelConnection(true, &host.core), 0);
    EXPECT_FALSE(connection->predLoss());
    uint8_t buffer[256];
    EXPECT_EQ(connection->GetStorageIDs(sizeof buffer, buffer), 0u);
    EXPECT_EQ(adaptor().ReleaseConnection(&connection), 1);
}

// Storm: cancels at seeded random moments of Connect, from a host that forgets the connection
// when Connect returns or keeps naming it, with the release right after Connect. Whatever the
// moment, a cancel that answered 1 ended Connect with null, a returned connection was never
// marked, and no cancel reached a released one (run under the sanitizers). The watchdog fails a
// round that does not end instead of blocking the test.
TEST(IpAdaptorCancel, StormOfCancelsAtRandomMomentsOfConnect) {
    constexpr int kRounds = 10;
    NetworkCamera camera;
    camera.startNetwork();
    ASSERT_TRUE(camera.startPtpIp());
    DetectedCamera record;
    ASSERT_TRUE(record);
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> delayMs(0, 150);
    for (int round = 0; round < kRounds; ++round) {
        HostRecords host;
        host.coreHost.KeepRecordAfterConnect(round % 2 == 1);
        const auto delay = std::chrono::milliseconds(delayMs(random));
        auto cancelling = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(delay);
            return adaptor().CancelConnection(true, &host.core);
        });
        IDeviceConnection* connection = connect(record.get(), host);
        const bool returned = connection != nullptr;
        if (returned) {
            EXPECT_FALSE(connection->predLoss()) << "round " << round;
            EXPECT_EQ(adaptor().ReleaseConnection(&connection), 1);
        }
        const bool ended = cancelling.wait_for(kSafetyNet) == std::future_status::ready;
        ASSERT_TRUE(ended) << "round " << round;
        if (cancelling.get() == 1) {
            EXPECT_FALSE(returned) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace ip_adaptor_test
