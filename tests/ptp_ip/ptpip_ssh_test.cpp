// The connection sequence through a real OpenSSH server: host-key check, keyboard-interactive
// login and the local forward search, with the simulated camera behind the tunnel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ptp_ip/PtpIpResult.h"
#include "testpeers/sshd_fixture/SshdFixture.h"
#include "tests/ptp_ip/ptpip_fixture.h"

namespace {

using namespace ptpiptest;

class PtpIpSsh : public ::testing::Test {
  protected:
    // Each test starts its own SSH server and reads its host-key fingerprint, which the tests pass
    // to the client as the expected key.
    void SetUp() override {
        SshdOptions options;
        options.echoOnPtpIpPort = false;  // the simulated camera serves 15740
        server_ = std::make_unique<SshdFixture>(options);
        std::string why;
        ASSERT_TRUE(server_->Start(&why)) << why;
        fingerprint_ = server_->KeyscanFingerprint();
        // The fingerprint string is 44 characters long.
        ASSERT_EQ(fingerprint_.size(), 44u);
    }
    // connectptpip_pre_ssh records the login, expected key and first local port pair; the
    // following rig.connect runs the sequence through the tunnel they set up.
    int connect(const char* password, const std::string& fingerprint, int portA, int portB) {
        rig_.client->connectptpip_pre_ssh(SshdFixture::kUser, password,
                                          reinterpret_cast<const uint8_t*>(fingerprint.data()),
                                          uint32_t(fingerprint.size()), portA, portB);
        return rig_.connect();
    }
    Rig rig_{15740, 1};  // the real clock: the tunnel adds its own delays
    std::unique_ptr<SshdFixture> server_;
    std::string fingerprint_;
};

// A listening socket that keeps a local port taken.
int occupy(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed bind is reported, yet the socket is still returned for the caller to close.
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ::listen(s, 1);
    return s;
}

TEST_F(PtpIpSsh, SessionThroughTheTunnelWithTheNextFreePortPair) {
    ASSERT_TRUE(rig_.started);
    // 51000 is held, so the client must move on to the next pair.
    int taken = occupy(51000);
    ASSERT_EQ(connect(SshdFixture::kPassword, fingerprint_, 51000, 58080), 0);
    EXPECT_EQ(rig_.client->connectptpip_get_baseport(), 0);  // 51001
    uint8_t* ids = nullptr;
    int length = 0;
    EXPECT_EQ(rig_.client->getStorageIDs(&ids, &length), 0);
    // Eight bytes of storage ids came through the tunnel.
    EXPECT_EQ(length, 8);
    std::free(ids);
    EXPECT_EQ(rig_.client->disconnectptpip(), 0);
    EXPECT_TRUE(rig_.camera.violations().empty());
    ::close(taken);
}

TEST_F(PtpIpSsh, FailuresOfTheTunnelMapToTheirResults) {
    std::string wrongKey = fingerprint_;
    // Changes the first character so the fingerprint cannot match.
    wrongKey[0] = wrongKey[0] == 'A' ? 'B' : 'A';
    EXPECT_EQ(connect(SshdFixture::kPassword, wrongKey, 51000, 58080), ptpip::kSshHostKeyFailed);
    EXPECT_EQ(connect("not-the-password", fingerprint_, 51000, 58080), ptpip::kSshLoginFailed);
    // With the server stopped, the tunnel cannot start.
    server_->Stop();
    EXPECT_EQ(connect(SshdFixture::kPassword, fingerprint_, 51000, 58080), ptpip::kSshStartFailed);
    // None of the three failures let an operation reach the camera.
    EXPECT_EQ(rig_.model.operationCount(), 0u);
}

}  // namespace
