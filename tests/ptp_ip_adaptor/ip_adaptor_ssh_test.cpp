// The IP adaptor through the test host with a real OpenSSH server standing in for the camera's
// SSH service: the host-key fingerprint, Connect through the tunnel, and each SSH row of the
// connection's result table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "testpeers/sshd_fixture/SshdFixture.h"
#include "tests/ptp_ip_adaptor/ip_adaptor_rig.h"

namespace ip_adaptor_test {
namespace {

using qalo_mandek::IDeviceConnection;

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, first octet in the low byte

// A listening socket that keeps a local port taken.
int occupy(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << port;
    ::listen(s, 1);
    return s;
}

class IpAdaptorSsh : public ::testing::Test {
  protected:
    void SetUp() override {
        SshdOptions options;
        options.echoOnPtpIpPort = false;  // the simulated camera serves 15740
        server_ = std::make_unique<SshdFixture>(options);
        std::string why;
        ASSERT_TRUE(server_->Start(&why)) << why;
        fingerprint_ = server_->KeyscanFingerprint();
        ASSERT_EQ(fingerprint_.size(), 44u);
        camera_.startNetwork();
        ASSERT_TRUE(camera_.startPtpIp());
        record_ = std::make_unique<DetectedCamera>();
        ASSERT_TRUE(*record_);
        ASSERT_EQ(record_->get()->SshSupport, 1u);
    }
    adaptor_host::SshArguments ssh(const char* password, const std::string& fingerprint) {
        adaptor_host::SshArguments a;
        a.user = SshdFixture::kUser;
        a.password = password;
        a.fingerprint = fingerprint.c_str();
        a.fingerprintLength = uint32_t(fingerprint.size());
        a.preferredPtpIpPort = 51001;
        a.preferredHttpPort = 58081;
        return a;
    }

    NetworkCamera camera_{identityAt(kCameraAddress, "Tunnel Camera", "02:11:22:33:44:66", true)};
    std::unique_ptr<SshdFixture> server_;
    std::unique_ptr<DetectedCamera> record_;
    std::string fingerprint_;
};

TEST_F(IpAdaptorSsh, FingerprintOfTheRealServer) {
    char buffer[44];
    uint32_t length = 0;
    ASSERT_EQ(adaptor().GetFingerprint(kLoopback, buffer, &length), 0u);
    EXPECT_EQ(length, 44u);
    EXPECT_EQ(std::string(buffer, length), fingerprint_);

    EXPECT_EQ(adaptor().GetFingerprint(kLoopback, nullptr, &length), 0x8701u);
    EXPECT_EQ(adaptor().GetFingerprint(kLoopback, buffer, nullptr), 0x8701u);
    length = 7;
    EXPECT_EQ(adaptor().GetFingerprint(0x0200007F, buffer, &length), 0x8218u);  // no server
    EXPECT_EQ(length, 7u);
}

TEST_F(IpAdaptorSsh, ConnectsThroughTheTunnel) {
    HostRecords host;
    std::string password = SshdFixture::kPassword;
    IDeviceConnection* connection =
        connect(record_->get(), host, ssh(password.c_str(), fingerprint_));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(host.info.Result, 0x7FFF);
    EXPECT_EQ(host.info.ConnectionStatus, 1);
    EXPECT_EQ(connection->GetBasePortNumberOfSsh(), 0u);  // the pair 51001/58081
    uint8_t ids[16] = {};
    EXPECT_EQ(connection->GetStorageIDs(sizeof ids, ids), 0u);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(adaptor().ReleaseConnection(&connection), 1);
    EXPECT_FALSE(camera_.model.sessionOpen());
}

// Each SSH failure: its code in the result and in ConnectionInfo, and no write-back.
TEST_F(IpAdaptorSsh, SshRowsOfTheResultTable) {
    struct Row {
        const char* what;
        const char* password;
        bool rightKey;
        bool serverUp;
        bool allPortsTaken;
        int32_t result;
    };
    const Row rows[] = {
        {"wrong password", "not-the-password", true, true, false, 0x8216},
        {"host key differs", SshdFixture::kPassword, false, true, false, 0x8215},
        {"no forward could be set up", SshdFixture::kPassword, true, true, true, 0x8217},
        {"no SSH server", SshdFixture::kPassword, true, false, false, 0x8214},
    };
    const std::string otherKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.serverUp)
            server_->Stop();
        std::vector<int> taken;
        if (row.allPortsTaken) {
            for (int port = 51001; port <= 51256; ++port)
                taken.push_back(occupy(uint16_t(port)));
        }
        std::memset(record_->get()->Uuid, 'x', 36);
        HostRecords host;
        const std::string& key = row.rightKey ? fingerprint_ : otherKey;
        EXPECT_EQ(connect(record_->get(), host, ssh(row.password, key)), nullptr);
        EXPECT_EQ(host.info.Result, row.result);
        EXPECT_EQ(host.info.ConnectionStatus, 0xEE);  // not written back
        EXPECT_EQ(std::string(record_->get()->Uuid, 36), std::string(36, 'x'));
        EXPECT_EQ(host.coreHost.GetConnection(), nullptr);
        for (int s : taken)
            ::close(s);
    }
    EXPECT_EQ(camera_.ptpip.commandConnections(), 0);
}

// A cancel while the SSH server accepted the connection but says nothing ends Connect as a
// cancel: the handshake does not run on to its own limit, and the host is not told of an SSH
// failure that did not happen.
TEST_F(IpAdaptorSsh, CancelDuringTheSshHandshakeEndsConnectAsACancel) {
    server_->Stop();
    int silentServer = occupy(22);
    HostRecords host;
    std::string password = SshdFixture::kPassword;
    auto connecting = std::async(std::launch::async, [&] {
        return connect(record_->get(), host, ssh(password.c_str(), fingerprint_));
    });
    pollfd waiting{silentServer, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 20000), 1);
    int held = ::accept(silentServer, nullptr, nullptr);
    ASSERT_GE(held, 0);
    EXPECT_EQ(adaptor().CancelConnection(true, &host.core), 1);
    EXPECT_EQ(connecting.get(), nullptr);
    EXPECT_EQ(host.info.Result, 0x7FFF);
    EXPECT_EQ(host.coreHost.GetConnection(), nullptr);
    EXPECT_EQ(camera_.ptpip.commandConnections(), 0);
    ::close(held);
    ::close(silentServer);
}

}  // namespace
}  // namespace ip_adaptor_test
