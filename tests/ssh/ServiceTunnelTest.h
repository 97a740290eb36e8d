// A fixture for tunnel tests with services of their own: a real sshd with nothing on the PTP/IP
// port, where the test starts its own service, and a small echo beside it.
#pragma once

#include "ptp_ip/LibSsh2Wrapper.h"
#include "testpeers/sshd_fixture/SshdFixture.h"
#include "tests/ssh/SshTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace ssh_test {

inline constexpr uint16_t kSmallEchoPort = 15741;
// Permitted by the server too, with nothing on it: a test may start a service of its own there.
inline constexpr uint16_t kSpareServicePort = 15742;

class ServiceTunnelTest : public ::testing::Test {
  protected:
    static SshdOptions Options() {
        SshdOptions options;
        options.echoOnPtpIpPort = false;  // the test's own service listens there
        return options;
    }
    void SetUp() override {
        ClearCapturedLog();  // the lines of the tests before are no business of this one
        std::string why;
        ASSERT_TRUE(server_.Start(&why)) << why;
        threadsBefore_ = ThreadCount();
        ASSERT_TRUE(smallEcho_.Start(kSmallEchoPort, LoopbackTcpServer::Echo, &why)) << why;
    }
    // After the wrapper is gone and the services stopped: no thread of the tunnel is left.
    void ExpectNothingLeft() {
        service_.Stop();
        smallEcho_.Stop();
        EXPECT_TRUE(WaitForThreadCount(threadsBefore_, std::chrono::seconds(3)));
    }
    // Logs in and forwards PORT to the service and PORT + 1 to the small echo.
    void StartTunnel(LibSsh2Wrapper& wrapper, int port) {
        ASSERT_EQ(wrapper.Connecting("127.0.0.1", 22,
                                     [this](int) {
                                         ++errors_;
                                         return 0;
                                     }),
                  0);
        ASSERT_EQ(wrapper.Authenticate(SshdFixture::kUser, SshdFixture::kPassword,
                                       LibSsh2Wrapper::KEYBOARD_INTERACTIVE),
                  0);
        ASSERT_EQ(wrapper.StartTunnel({{"localhost", port, "localhost", SshdFixture::kPtpIpPort},
                                       {"localhost", port + 1, "localhost", kSmallEchoPort}}),
                  0);
    }

    SshdFixture server_{Options()};
    LoopbackTcpServer service_;
    LoopbackTcpServer smallEcho_;
    qalo_mandek::MdLogUtil logger_{0, 0xFFFFFFFFu};
    std::atomic<int> errors_{0};
    int threadsBefore_ = 0;
};

}  // namespace ssh_test
