// Without the platform shim beside the program, "libssh2.so" is either missing or the plain
// library without the multi-channel read: the session must then fail in order, calling nothing.
#include "ptp_ip/LibSsh2Wrapper.h"
#include "ptp_ip/SshManager.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

TEST(SshUnboundTest, EveryStepFailsInOrderWithoutTheShim) {
    void* plain = dlopen("libssh2.so", RTLD_LAZY);
    if (plain != nullptr) {
        // The installed library does not publish the read the tunnel needs.
        EXPECT_EQ(dlsym(plain, "libssh2_channel_read_ex_for_qex"), nullptr);
        EXPECT_NE(dlsym(plain, "libssh2_init"), nullptr);
        dlclose(plain);
    }
    LibSsh2Wrapper wrapper(nullptr);
    EXPECT_FALSE(wrapper.isFunctionReady());
    EXPECT_EQ(wrapper.Connecting("127.0.0.1", 22, nullptr), -1);
    uint32_t length = 7;
    EXPECT_EQ(wrapper.GetFingerprint(length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(wrapper.Authenticate("user", "secret", LibSsh2Wrapper::KEYBOARD_INTERACTIVE), -1);
    EXPECT_EQ(wrapper.StartTunnel({{"localhost", 51000, "localhost", 15740}}), -1);
    EXPECT_EQ(wrapper.StopTunnel(), 0);
    wrapper.Disconnect();

    auto logger = std::make_shared<qalo_mandek::MdLogUtil>(0, 0);
    SshManager manager(logger, "127.0.0.1", "user", "secret", "fingerprint", 22);
    EXPECT_NE(manager.startSsh(), 0);
    EXPECT_EQ(manager.serverAuthSsh(), -11);
    manager.stopSsh();
    EXPECT_EQ(manager.getFingerprintStandalone("127.0.0.1", length), "");
    EXPECT_EQ(length, 0u);
}

}  // namespace
