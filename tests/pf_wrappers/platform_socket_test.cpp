/*
 * Tests the socket wrapper through `createPlatformSocket`, which builds each socket with the
 * `platformSocketFactory` in use at the call. The fixture points that factory at
 * `PlatformSocketCPP` over a fake socket API, which records each call, scripts return codes and
 * messages, and reports the port, bind address and group it was given. `TearDown` restores the
 * default factory. The last test has no fixture and drives a socket over loopback.
 */
#include "rxlib/pf/platform_socket.h"
#include "rxlib/data/result_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rxlib/data/tamor_error.h"
#include "rxlib/pf/pf_context.h"
#include "rxlib/pf/platform_socket_cpp.h"
#include "tests/pf_wrappers/fake_platform.h"

namespace tamor {
namespace {

using test::FakePlatform;

class PlatformSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clears the recorded calls and scripted codes a previous test left in the shared fake.
        fake().reset();
        platformSocketFactory = [](int32_t type, int32_t port,
                                   const std::optional<std::string>& address,
                                   const std::optional<std::string>& group) {
            return PlatformSocketCPP::create(test::fakeSocketApi(), type, port, address, group);
        };
    }
    // Puts the default factory back, so that `PlatformSocketRealTest`, which has no fixture,
    // reaches the default factory.
    void TearDown() override { platformSocketFactory = defaultPlatformSocketFactory; }
    static FakePlatform& fake() { return FakePlatform::get(); }
};

TEST_F(PlatformSocketTest, ConnectTypeChoosesUnicastOrMulticast) {
    auto u = createPlatformSocket(kConnectTypeUnicast, 50000, std::nullopt, "239.0.0.1");
    EXPECT_EQ(fake().calls.back(), "createUnicast");
    EXPECT_EQ(fake().createdPort, 50000);
    // A `nullopt` address reaches the fake as its "<null>" marker.
    EXPECT_EQ(fake().createdBind, "<null>");

    auto m = createPlatformSocket(kConnectTypeMulticast, 50001, "10.0.0.2", "239.0.0.1");
    EXPECT_EQ(fake().calls.back(), "createMulticast");
    EXPECT_EQ(fake().createdBind, "10.0.0.2");
    EXPECT_EQ(fake().createdGroup, "239.0.0.1");
}

TEST_F(PlatformSocketTest, FailedCreateThrowsPlatformCodeAndFreesTheHandle) {
    fake().createCode = PF_UDP_SYSTEM_FAILURE;
    fake().message = "bind: Address already in use";
    try {
        createPlatformSocket(kConnectTypeUnicast, 50000, "127.0.0.1", std::nullopt);
        FAIL() << "no failure";
    } catch (const TamorError& e) {
        EXPECT_EQ(e.code(), PF_UDP_SYSTEM_FAILURE);
        EXPECT_EQ(e.message(), "bind: Address already in use");
    }
    // The handle is freed exactly once even though creation threw.
    EXPECT_EQ(fake().count("destroy"), 1);
}

TEST_F(PlatformSocketTest, OperationsPassResultsThrough) {
    auto s = createPlatformSocket(kConnectTypeUnicast, 50000, std::nullopt, std::nullopt);
    fake().calls.clear();
    // `receive` hands back whatever the fake returns, including a value with bits above the low 24
    // set.
    fake().passThrough = (3 << 24) | 1408;
    uint8_t buf[2048];
    EXPECT_EQ(s->receive(buf, sizeof buf), (3 << 24) | 1408);
    fake().passThrough = 5;
    EXPECT_EQ(s->registerSource("192.168.0.10"), 5);
    fake().passThrough = PF_UDP_NOT_REGISTERED;
    EXPECT_EQ(s->unregisterSource(9), PF_UDP_NOT_REGISTERED);
    fake().passThrough = 0;
    EXPECT_EQ(s->close(), 0);
    fake().message = "closed";
    EXPECT_EQ(s->getLastErrorMessage(), "closed");
    EXPECT_EQ(s->destroy(), 0);
    // A second `destroy` still returns 0, and the call list below shows it never reaches the fake.
    EXPECT_EQ(s->destroy(), 0);  // freed once only
    // Once destroyed, `receive` answers `ResultCode::kInternal` without calling the fake.
    EXPECT_EQ(s->receive(buf, sizeof buf), ResultCode::kInternal);
    s.reset();
    // Only calls that reached the fake are listed, in order: `getLastErrorMessage`, the repeated
    // `destroy`, the `receive` after it and the reset add nothing.
    EXPECT_EQ(fake().calls, (std::vector<std::string>{"receive 2048", "register 192.168.0.10",
                                                      "unregister 9", "close", "destroy"}));
}

TEST_F(PlatformSocketTest, GetPfContextReturnsWhatTheBlockStored) {
    int target = 0;
    // `getPfContext` hands the block an out pointer and returns what it stored there; if nothing
    // is stored it returns nullptr, and a thrown `TamorError` propagates.
    EXPECT_EQ(getPfContext<int>([&](int** out) { *out = &target; }), &target);
    EXPECT_EQ(getPfContext<int>([](int**) {}), nullptr);
    EXPECT_THROW(getPfContext<int>([](int**) { throw TamorError(PF_CRYPTO_CIPHER_FAILED); }),
                 TamorError);
}

TEST(PlatformSocketRealTest, LoopbackSocketOpensRegistersAndCloses) {
    auto s = createPlatformSocket(kConnectTypeUnicast, 0, "127.0.0.1", std::nullopt);
    ASSERT_NE(s, nullptr);
    const int32_t slot = s->registerSource("127.0.0.1");
    EXPECT_GE(slot, 0);
    // The same source cannot be registered twice while its slot is held.
    EXPECT_EQ(s->registerSource("127.0.0.1"), PF_UDP_ALREADY_REGISTERED);
    EXPECT_EQ(s->unregisterSource(slot), 0);
    EXPECT_EQ(s->close(), 0);
    uint8_t buf[64];
    // After `close`, `receive` returns `PF_UDP_CLOSED`.
    EXPECT_EQ(s->receive(buf, sizeof buf), PF_UDP_CLOSED);
    EXPECT_EQ(s->destroy(), 0);

    try {
        // 70000 does not fit in a 16-bit port, so creation fails with `PF_UDP_INVALID_ARGUMENT`.
        createPlatformSocket(kConnectTypeUnicast, 70000, std::nullopt, std::nullopt);
        FAIL() << "no failure";
    } catch (const TamorError& e) {
        EXPECT_EQ(e.code(), PF_UDP_INVALID_ARGUMENT);
    }
}

}  // namespace
}  // namespace tamor
