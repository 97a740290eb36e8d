// Cameras that would hold the adaptor's calls for minutes or hours, through the test host: an
// answer dripped one byte at a time, a camera silent after the Init handshake, and description
// servers that accept and never answer. Each call must end at a cancel or at its own bound,
// whatever the camera would go on doing.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/ptp_ip_adaptor/ip_adaptor_rig.h"
#include "tests/ptp_ip_adaptor/warped_clock.h"

namespace ip_adaptor_test {
namespace {

using qalo_mandek::CameraObjectInfo;
using qalo_mandek::IDeviceConnection;
namespace op = tamor::camsim::op;

// Safety nets only: a call that misses its bound fails the test instead of blocking it. Real
// seconds, counted on a clock the warp leaves alone.
constexpr int64_t kSafetyNetSeconds = 90;

int64_t realSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return ts.tv_sec;
}

// Waits, within the safety net, until `reached` holds; false when it never did.
bool eventually(const std::function<bool()>& reached) {
    const int64_t until = realSeconds() + kSafetyNetSeconds;
    while (!reached()) {
        if (realSeconds() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

template <typename T>
bool ready(const std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::string text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The names one enumeration with a search of 1 s lists.
std::vector<std::string> listedNames() {
    CameraObjectInfo* list = nullptr;
    const int32_t count = adaptor().EnumCameraObjects(&list, 1, 0);
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i)
        names.push_back(text(list[i].Name, sizeof list[i].Name));
    if (count > 0)
        adaptor().ReleaseEnum(list, uint32_t(count));
    return names;
}

// Connect against a camera that drips the OpenSession answer, 500 ms a byte (7 s for its 14
// bytes): CancelConnection after the first byte ends Connect at the next read, so Connect is
// back while the camera still has bytes of the answer to send.
TEST(IpAdaptorHostileCamera, CancelEndsConnectDuringADrip) {
    NetworkCamera camera;
    camera.startNetwork();
    ASSERT_TRUE(camera.startPtpIp());
    tamor::ptpipsim::Knobs k;
    k.dripOp = op::OpenSession;
    k.dripDelayMs = 500;
    camera.ptpip.setKnobs(k);
    DetectedCamera record;
    ASSERT_TRUE(record);
    HostRecords host;
    auto connecting = std::async(std::launch::async, [&] { return connect(record.get(), host); });
    ASSERT_TRUE(eventually([&] { return camera.ptpip.drippedBytes() >= 1; }));
    EXPECT_EQ(adaptor().CancelConnection(true, &host.core), 1);
    ASSERT_TRUE(eventually([&] { return ready(connecting); }));
    EXPECT_EQ(connecting.get(), nullptr);
    // The client's sockets are closed, so what was left of the drip stays unsent.
    EXPECT_GT(camera.ptpip.dripLeft(), 0u);
    EXPECT_EQ(host.coreHost.GetConnection(), nullptr);
}

// GetStorageIDs against a camera that drips its answer (about 180 bytes, 100 ms a byte):
// SetCancelReceiveRetry from another thread ends the call at the next read.
TEST(IpAdaptorHostileCamera, SetCancelReceiveRetryEndsAReadDuringADrip) {
    NetworkCamera camera;
    camera.startNetwork();
    ASSERT_TRUE(camera.startPtpIp());
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < 30; ++i)
        ids.push_back(0x00010001 + i);
    camera.model.setStorageIds(ids);
    DetectedCamera record;
    ASSERT_TRUE(record);
    HostRecords host;
    IDeviceConnection* connection = connect(record.get(), host);
    ASSERT_NE(connection, nullptr);

    tamor::ptpipsim::Knobs k;
    k.dripOp = op::GetStorageIDs;
    k.dripDelayMs = 100;
    camera.ptpip.setKnobs(k);
    struct Outcome {
        uint32_t result;
        uint64_t dripLeft;  // when the call returned
    };
    auto reading = std::async(std::launch::async, [&] {
        uint8_t buffer[1024];
        const uint32_t result = connection->GetStorageIDs(sizeof buffer, buffer);
        return Outcome{result, camera.ptpip.dripLeft()};
    });
    ASSERT_TRUE(eventually([&] { return camera.ptpip.drippedBytes() >= 1; }));
    connection->SetCancelReceiveRetry();
    ASSERT_TRUE(eventually([&] { return ready(reading); }));
    const Outcome outcome = reading.get();
    EXPECT_NE(outcome.result, 0u);
    EXPECT_GT(outcome.dripLeft, 0u);

    // The camera would go on dripping into the next transaction; it goes away instead.
    camera.stopPtpIp();
    EXPECT_EQ(adaptor().ReleaseConnection(&connection), 1);
}

// A camera that completes both Init handshakes and then answers nothing: the OpenSession of
// session id 1 runs into its time limit and Connect gives up, instead of asking again with
// session ids 2 to 255 at a minute each.
TEST(IpAdaptorHostileCamera, SilenceAfterInitEndsConnectAtTheFirstTimeOut) {
    NetworkCamera camera;
    camera.startNetwork();
    ASSERT_TRUE(camera.startPtpIp());
    tamor::ptpipsim::Knobs k;
    k.silentAfterInit = true;
    camera.ptpip.setKnobs(k);
    DetectedCamera record;
    ASSERT_TRUE(record);
    HostRecords host;

    warped_clock::setWarp(true);
    auto connecting = std::async(std::launch::async, [&] { return connect(record.get(), host); });
    // Either Connect ends, or a second session open shows the retries have begun.
    const bool settled = eventually(
        [&] { return ready(connecting) || camera.ptpip.unansweredOperations().size() >= 2; });
    const bool returned = ready(connecting);
    if (!returned)
        adaptor().CancelConnection(true, &host.core);
    IDeviceConnection* connection = connecting.get();
    warped_clock::setWarp(false);
    EXPECT_TRUE(settled);
    EXPECT_TRUE(returned);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(camera.ptpip.unansweredOperations(), std::vector<uint16_t>{op::OpenSession});
}

// One enumeration beside the test: the names listed, sorted, or nothing when the call missed the
// safety net (the cameras are then stopped by `unblock`). The clock runs `factor` times faster
// whenever `warped` holds, looked at every few milliseconds.
struct Enumeration {
    std::vector<std::string> names;
    bool returned = false;
};

Enumeration enumerateWarped(long factor, const std::function<bool()>& warped,
                            const std::function<void()>& unblock) {
    bool warping = warped();
    warped_clock::setWarp(warping, factor);
    auto enumerating = std::async(std::launch::async, listedNames);
    Enumeration result;
    result.returned = eventually([&] {
        if (warped() != warping) {
            warping = !warping;
            warped_clock::setWarp(warping, factor);
        }
        return ready(enumerating);
    });
    if (!result.returned)
        unblock();
    result.names = enumerating.get();
    warped_clock::setWarp(false);
    std::sort(result.names.begin(), result.names.end());
    return result;
}

using Cameras = std::vector<std::unique_ptr<NetworkCamera>>;

// Every camera of `cameras` has been sent both its description documents: what the enumeration
// still waits for after that, no server answers within.
bool allDescribed(const Cameras& cameras) {
    return std::all_of(cameras.begin(), cameras.end(),
                       [](const auto& camera) { return camera->network()->http().described(); });
}

// Enumeration with four cameras whose description servers accept and stay silent and one that
// answers: the descriptions are read side by side under one deadline, so the call returns with
// the answering camera listed, where one silent camera after another would cost a minute each.
// The answering camera is read on the real clock; the silent servers' waits then pass a hundred
// times faster.
TEST(IpAdaptorHostileCamera, SilentDescriptionServersDoNotAddUp) {
    Cameras silent;
    for (int i = 0; i < 4; ++i) {
        const std::string address = "127.0.0." + std::to_string(30 + i);
        silent.push_back(std::make_unique<NetworkCamera>(identityAt(
            address, "Silent " + std::to_string(i), "02:00:00:00:00:3" + std::to_string(i))));
        camera_network::CameraNetworkOptions options;
        options.http = camera_network::DescriptionHttpServer::Behaviour::Silent;
        silent.back()->startNetwork(options);
    }
    Cameras answering;
    answering.push_back(std::make_unique<NetworkCamera>(
        identityAt("127.0.0.40", "Answering", "02:00:00:00:00:40")));
    answering.back()->startNetwork();

    // Past the safety net, closing the silent servers lets the call finish.
    const Enumeration listed = enumerateWarped(
        warped_clock::kWarpFactor, [&] { return allDescribed(answering); },
        [&] { silent.clear(); });
    EXPECT_TRUE(listed.returned);
    EXPECT_EQ(listed.names, std::vector<std::string>{"Answering"});
    // Every silent server was asked for its device description.
    for (const auto& camera : silent)
        EXPECT_GE(camera->network()->http().requests().size(), 1u);
}

// Description servers that answer in full and then keep the connection open, as HTTP/1.1
// allows, with a Content-Length or a chunked body. Each exchange ends with the answer, so all
// are read well within the enumeration's one deadline. The clock runs forty times faster during
// the search alone, which no server answers within: the search's overrun then takes its whole
// allowance off the deadline, and an exchange that waited for the camera to close (30 s per
// document) would run past it and leave the camera out. The descriptions are read on the real
// clock.
TEST(IpAdaptorHostileCamera, KeepAliveDescriptionServersAreAllListed) {
    using Behaviour = camera_network::DescriptionHttpServer::Behaviour;
    Cameras cameras;
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "Keep-alive " + std::to_string(i);
        cameras.push_back(std::make_unique<NetworkCamera>(identityAt(
            "127.0.0." + std::to_string(60 + i), name, "02:00:00:00:00:6" + std::to_string(i))));
        camera_network::CameraNetworkOptions options;
        options.http = i % 2 == 0 ? Behaviour::KeepAlive : Behaviour::KeepAliveChunked;
        cameras.back()->startNetwork(options);
        expected.push_back(name);
    }
    const auto searching = [&] {
        return std::all_of(cameras.begin(), cameras.end(), [](const auto& camera) {
            return camera->network()->http().requests().empty();
        });
    };
    const Enumeration listed = enumerateWarped(40, searching, [&] { cameras.clear(); });
    EXPECT_TRUE(listed.returned);
    EXPECT_EQ(listed.names, expected);
}

// Seventeen cameras whose description servers accept and stay silent answer SSDP before three
// that answer: the silent ones must not keep the answering ones from being read before the
// enumeration's deadline. The answering ones are read on the real clock; the silent servers'
// waits then pass a hundred times faster.
TEST(IpAdaptorHostileCamera, SilentServersAheadOfAnsweringOnesDoNotCrowdThemOut) {
    constexpr int kSilent = 17;
    Cameras silent;
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<NetworkCamera>(
            identityAt("127.0.0." + std::to_string(70 + i), "Silent " + std::to_string(i),
                       "02:00:00:00:01:" + std::to_string(10 + i))));
        camera_network::CameraNetworkOptions options;
        options.http = camera_network::DescriptionHttpServer::Behaviour::Silent;
        silent.back()->startNetwork(options);
    }
    // The answering cameras answer each search only once every silent one has.
    auto silentHaveAnswered = [&silent] {
        for (const auto& camera : silent) {
            if (camera->network()->ssdp().answered() == 0)
                return false;
        }
        return true;
    };
    Cameras answering;
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "Answering " + std::to_string(i);
        answering.push_back(std::make_unique<NetworkCamera>(identityAt(
            "127.0.0." + std::to_string(90 + i), name, "02:00:00:00:00:9" + std::to_string(i))));
        camera_network::CameraNetworkOptions options;
        options.ssdpAnswerWhen = silentHaveAnswered;
        answering.back()->startNetwork(options);
        expected.push_back(name);
    }
    const Enumeration listed = enumerateWarped(
        warped_clock::kWarpFactor, [&] { return allDescribed(answering); },
        [&] { silent.clear(); });
    EXPECT_TRUE(listed.returned);
    EXPECT_EQ(listed.names, expected);
}

}  // namespace
}  // namespace ip_adaptor_test
