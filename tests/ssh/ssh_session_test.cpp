// The SSH session against a real OpenSSH server in this test's own network namespace.
#include "ptp_ip/SshManager.h"
#include "testpeers/sshd_fixture/SshdFixture.h"
#include "tests/ssh/SshTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>

using namespace ssh_test;
using qalo_mandek::MdLogUtil;
using namespace std::chrono_literals;

namespace {

// Each test forwards its own local ports: a forward's port stays unbindable for a while after
// its connections closed (no address reuse), which is what the connection's port search is for.
constexpr int kLocalPtpIp = 51000;
// Each fixture takes two offsets from NextPortOffset, so the PtpIp base and the HTTP base each
// advance by 4 per test.
constexpr int kLocalHttp = 58080;
// Adds 2 to a counter shared by every test in the process and returns the new total. The members
// below call it in declaration order, so the first test gets 51002 and 58084 and the second gets
// 51006 and 58088. Steps of 4 leave each test's port+1 free for the port search at 339.
int NextPortOffset() {
    static int offset = 0;
    return offset += 2;
}

// The search restarts one character past each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t CountOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Each test starts its own server through StartServer and builds managers on fresh local ports
// from its members.
class SshSessionTest : public ::testing::Test {
  protected:
    // A failed ASSERT here only returns from this helper; the calling test still goes on and fails
    // at its next step against server_.
    void StartServer(SshdOptions options = {}) {
        server_ = std::make_unique<SshdFixture>(std::move(options));
        std::string why;
        ASSERT_TRUE(server_->Start(&why)) << why;
        fingerprint_ = server_->KeyscanFingerprint();
        // 44 base64 characters with one trailing '=' encode exactly 32 bytes: 30 bytes make 40
        // characters, and the last 2 bytes make 4 characters with one pad.
        ASSERT_EQ(fingerprint_.size(), 44u);
    }
    std::unique_ptr<SshManager> Manager(
        const std::string& fingerprint, const char* password = SshdFixture::kPassword,
        const LibSsh2Wrapper::TimeLimits& limits = AnsweringServerLimits()) {
        return std::make_unique<SshManager>(std::make_shared<MdLogUtil>(0, 0xFFFFFFFFu),
                                            "127.0.0.1", SshdFixture::kUser, password, fingerprint,
                                            22, limits);
    }
    // Waits (bounded) until the server has logged COUNT client disconnects.
    void WaitForServerDisconnects(size_t count) {
        // Polls every 20 ms for at most 5 s. On timeout it returns quietly, so a later expectation
        // on the log fails instead of the test hanging.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline &&
               CountOf(server_->ServerLog(), "Received disconnect from") < count) {
            std::this_thread::sleep_for(20ms);
        }
    }

    std::unique_ptr<SshdFixture> server_;
    std::string fingerprint_;
    // These members shadow the namespace constants, hence the :: prefix. They are initialized in
    // this order, which fixes which one gets the smaller offset.
    const int kLocalPtpIp = ::kLocalPtpIp + NextPortOffset();
    const int kLocalHttp = ::kLocalHttp + NextPortOffset();
};

TEST_F(SshSessionTest, StandaloneFingerprintIsBase64OfTheHostKeyHashAsKeyscanReportsIt) {
    StartServer();
    SshManager manager(std::make_shared<MdLogUtil>(0, 0));
    // Starts at 99 so the test proves the call overwrites the length rather than leaving it.
    uint32_t length = 99;
    std::string text = manager.getFingerprintStandalone("127.0.0.1", length);
    EXPECT_EQ(text, fingerprint_);
    EXPECT_EQ(length, 44u);
    EXPECT_EQ(text.back(), '=');
    // A name is looked up like an address.
    EXPECT_EQ(manager.getFingerprintStandalone("localhost", length), fingerprint_);
}

// No server is started, so nothing listens on port 22. Both an address and a name that cannot
// resolve give an empty result.
TEST_F(SshSessionTest, StandaloneFingerprintIsEmptyWithoutAServer) {
    SshManager manager(std::make_shared<MdLogUtil>(0, 0));
    uint32_t length = 99;
    EXPECT_EQ(manager.getFingerprintStandalone("127.0.0.1", length), "");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(manager.getFingerprintStandalone("no-such-host.invalid", length), "");
}

TEST_F(SshSessionTest, FullStartCarriesBothForwardsAndNegotiatesTheFixedMethods) {
    StartServer();
    // Counted before the manager exists, so that stopSsh is checked to return the process to
    // exactly these counts.
    int threadsBefore = ThreadCount();
    int descriptorsBefore = OpenDescriptorCount();
    auto manager = Manager(fingerprint_);
    // The steps must run in this order: connect, check the host key, authenticate, then forward.
    ASSERT_EQ(manager->startSsh(), 0);
    ASSERT_EQ(manager->serverAuthSsh(), 0);
    ASSERT_EQ(manager->userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE), 0);
    ASSERT_EQ(manager->startPortForwarding(kLocalPtpIp, kLocalHttp), 0);
    EXPECT_EQ(manager->ptpIpPort(), kLocalPtpIp);
    EXPECT_EQ(manager->httpPort(), kLocalHttp);

    int ptpIp = ConnectLoopback(kLocalPtpIp);
    ASSERT_GE(ptpIp, 0);
    EXPECT_TRUE(EchoRoundTrip(ptpIp, Pattern(300000, 1)));
    int http = ConnectLoopback(kLocalHttp);
    ASSERT_GE(http, 0);
    const std::string request = "GET /desc.xml HTTP/1.1\r\nHost: camera\r\n\r\n";
    ASSERT_TRUE(SendAll(http, request.data(), request.size()));
    std::string answer;
    char buffer[1024];
    // Reads until recv returns 0 or fails, so the answer is only complete once the service closes
    // the connection.
    for (ssize_t n; (n = recv(http, buffer, sizeof(buffer), 0)) > 0;) {
        answer.append(buffer, static_cast<size_t>(n));
    }
    // "HTTP/1.1 200 OK" is exactly 15 characters long.
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.substr(answer.size() - 2), "ok");
    close(http);
    close(ptpIp);

    // The server's own account of what was negotiated.
    std::string log = server_->ServerLog();
    EXPECT_NE(log.find("kex: algorithm: ecdh-sha2-nistp256"), std::string::npos) << log;
    EXPECT_NE(log.find("kex: host key algorithm: ecdsa-sha2-nistp256"), std::string::npos);
    EXPECT_NE(log.find("kex: client->server cipher: aes128-ctr MAC: hmac-sha2-256"),
              std::string::npos);
    EXPECT_NE(log.find("kex: server->client cipher: aes128-ctr MAC: hmac-sha2-256"),
              std::string::npos);
    EXPECT_NE(log.find("Accepted keyboard-interactive/pam for tamorsshtest"), std::string::npos);

    // Stopping must end every thread and descriptor the session opened. The counts are polled for
    // up to 2 s each, because teardown may finish after stopSsh returns.
    manager->stopSsh();
    EXPECT_TRUE(WaitForThreadCount(threadsBefore, 2s));
    EXPECT_TRUE(WaitForDescriptorCount(descriptorsBefore, 2s));
    // The manager can start again after stopping.
    EXPECT_EQ(manager->startSsh(), 0);
    EXPECT_EQ(manager->serverAuthSsh(), 0);
    manager->stopSsh();
}

TEST_F(SshSessionTest, FixedMethodsAreOnesTheLocalOpenSshKnows) {
    // Cross-check of the fixed choice against the OpenSSH build the tests use.
    std::string ciphers = RunCommand("ssh -Q cipher");
    // ssh -Q prints one name per line, so the trailing "\n" keeps a longer name with the same
    // prefix from matching.
    std::string macs = RunCommand("ssh -Q mac");
    std::string kex = RunCommand("ssh -Q kex");
    std::string keys = RunCommand("ssh -Q key");
    EXPECT_NE(ciphers.find("aes128-ctr\n"), std::string::npos);
    EXPECT_NE(macs.find("hmac-sha2-256\n"), std::string::npos);
    EXPECT_NE(kex.find("ecdh-sha2-nistp256\n"), std::string::npos);
    EXPECT_NE(keys.find("ecdsa-sha2-nistp256\n"), std::string::npos);
}

TEST_F(SshSessionTest, AFingerprintThatDiffersAnywhereStopsBeforeAuthentication) {
    StartServer();
    std::string lowered = fingerprint_;
    // Only letters change case; digits and '+' or '/' stay as they are, so the string still
    // differs from the fingerprint.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
    std::string flipped = fingerprint_;
    // Toggles between 'A' and 'B', so position 10 differs whatever character it held.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string expected;
        int result;
    } cases[] = {
        {"letter case", lowered, -13},
        {"missing =", fingerprint_.substr(0, 43), -13},
        {"one character", flipped, -13},
        {"extra character", fingerprint_ + "=", -13},
        {"empty", "", -10},
    };
    // The server log is cumulative, so each case waits for one more disconnect than the case
    // before it. A later session's log lines are then not mixed into this one's.
    size_t disconnects = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto manager = Manager(c.expected);
        ASSERT_EQ(manager->startSsh(), 0);
        EXPECT_EQ(manager->serverAuthSsh(), c.result);
        manager->stopSsh();
        WaitForServerDisconnects(++disconnects);
    }
    // Not one credential reached the server.
    EXPECT_EQ(CountOf(server_->ServerLog(), "userauth-request"), 0u) << server_->ServerLog();
}

TEST_F(SshSessionTest, ThePasswordIsGoneOnceAuthenticationHasUsedItOrCannotFollow) {
    StartServer();
    // Used once: a second session of the same manager has nothing left to send.
    auto manager = Manager(fingerprint_);
    ASSERT_EQ(manager->startSsh(), 0);
    ASSERT_EQ(manager->serverAuthSsh(), 0);
    ASSERT_EQ(manager->userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE), 0);
    manager->stopSsh();
    // The same manager reconnects and passes the host-key check, but its second authentication
    // must fail.
    ASSERT_EQ(manager->startSsh(), 0);
    ASSERT_EQ(manager->serverAuthSsh(), 0);
    EXPECT_NE(manager->userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE), 0);
    manager->stopSsh();
    // A server whose key did not match is never given it, even if asked to.
    auto mismatched = Manager(fingerprint_.substr(0, 43));
    ASSERT_EQ(mismatched->startSsh(), 0);
    // Here the expected fingerprint lacks only the '='.
    ASSERT_EQ(mismatched->serverAuthSsh(), -13);
    EXPECT_NE(mismatched->userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE), 0);
    mismatched->stopSsh();
}

TEST_F(SshSessionTest, WrongPasswordFailsAuthentication) {
    StartServer();
    auto manager = Manager(fingerprint_, "not-the-password");
    ASSERT_EQ(manager->startSsh(), 0);
    ASSERT_EQ(manager->serverAuthSsh(), 0);
    EXPECT_EQ(manager->userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE),
              LIBSSH2_ERROR_AUTHENTICATION_FAILED);
    manager->stopSsh();
}

TEST_F(SshSessionTest, KeyboardInteractiveRequestToAPasswordOnlyServerSendsNoCredential) {
    SshdOptions options;
    options.keyboardInteractive = false;
    StartServer(options);
    auto manager = Manager(fingerprint_);
    ASSERT_EQ(manager->startSsh(), 0);
    ASSERT_EQ(manager->serverAuthSsh(), 0);
    // The server was started with keyboard-interactive off. The log check below shows that neither
    // method was even tried on the wire.
    EXPECT_EQ(manager->userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE), -1);
    manager->stopSsh();
    WaitForServerDisconnects(1);
    std::string log = server_->ServerLog();
    EXPECT_EQ(CountOf(log, "method keyboard-interactive"), 0u) << log;
    EXPECT_EQ(CountOf(log, "method password"), 0u);
}

TEST_F(SshSessionTest, PasswordLoginWorksWhereTheServerOffersIt) {
    SshdOptions options;
    options.keyboardInteractive = false;
    StartServer(options);
    auto manager = Manager(fingerprint_);
    ASSERT_EQ(manager->startSsh(), 0);
    // Authentication goes straight after startSsh here, without serverAuthSsh, and still succeeds
    // with PASSWORD.
    EXPECT_EQ(manager->userAuthSsh(LibSsh2Wrapper::PASSWORD), 0);
    manager->stopSsh();
}

TEST_F(SshSessionTest, StepsOutOfOrderAreRefused) {
    StartServer();
    auto manager = Manager(fingerprint_);
    // Each of these without a prior startSsh gives -1.
    EXPECT_EQ(manager->serverAuthSsh(), -1);
    EXPECT_EQ(manager->userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE), -1);
    EXPECT_EQ(manager->startPortForwarding(kLocalPtpIp, kLocalHttp), -1);
    manager->stopSsh();  // nothing to stop

    manager = Manager(fingerprint_);
    ASSERT_EQ(manager->startSsh(), 0);
    // A second start on a live session is refused and does not replace it; the check that follows
    // runs on the first session.
    EXPECT_EQ(manager->startSsh(), -1);
    EXPECT_EQ(manager->serverAuthSsh(), 0);  // the first session is kept
    manager->stopSsh();
}

TEST_F(SshSessionTest, ALocalForwardPortAlreadyTakenFailsCleanly) {
    StartServer();
    // A listening socket on the loopback HTTP port makes the second forward's bind fail, while the
    // first forward's port is free.
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kLocalHttp);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(taken, 1), 0);

    auto manager = Manager(fingerprint_);
    ASSERT_EQ(manager->startSsh(), 0);
    ASSERT_EQ(manager->serverAuthSsh(), 0);
    ASSERT_EQ(manager->userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE), 0);
    // Taken after authentication, so only threads the forwarding step might start are compared.
    int threadsBefore = ThreadCount();
    EXPECT_EQ(manager->startPortForwarding(kLocalPtpIp, kLocalHttp), -1);
    EXPECT_EQ(ThreadCount(), threadsBefore);
    // The first forward of the failed try is not left listening.
    EXPECT_EQ(ConnectLoopback(kLocalPtpIp), -1);
    // The next pair of the port search works on the same session.
    EXPECT_EQ(manager->startPortForwarding(kLocalPtpIp + 1, kLocalHttp + 1), 0);
    int ptpIp = ConnectLoopback(kLocalPtpIp + 1);
    EXPECT_TRUE(EchoRoundTrip(ptpIp, Pattern(1000, 2)));
    close(ptpIp);
    manager->stopSsh();
    close(taken);
}

TEST_F(SshSessionTest, ASilentServerFailsTheStartWithinTheLimit) {
    LoopbackTcpServer silent;
    ASSERT_TRUE(silent.Start(22, LoopbackTcpServer::Silent));
    // Any fingerprint will do, since the silent server never completes the handshake.
    auto manager = Manager("x", SshdFixture::kPassword, ShortLimits());
    auto started = std::chrono::steady_clock::now();
    EXPECT_NE(manager->startSsh(), 0);
    // Bounded by the handshake limit given (1 s) plus scheduling, not by the server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    manager->stopSsh();
    uint32_t length = 1;
    // The empty user, password and fingerprint suggest the standalone lookup does not need them;
    // it is still held to the same short limits.
    SshManager fingerprintOnly(std::make_shared<MdLogUtil>(0, 0), "", "", "", "", 22,
                               ShortLimits());
    EXPECT_EQ(fingerprintOnly.getFingerprintStandalone("127.0.0.1", length), "");
    EXPECT_EQ(length, 0u);
    silent.Stop();
}

TEST_F(SshSessionTest, NoLogLineAtAnyMaskCarriesThePasswordOrTheFingerprint) {
    StartServer();
    ClearCapturedLog();
    {
        auto manager = Manager(fingerprint_);
        ASSERT_EQ(manager->startSsh(), 0);
        ASSERT_EQ(manager->serverAuthSsh(), 0);
        ASSERT_EQ(manager->userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE), 0);
        ASSERT_EQ(manager->startPortForwarding(kLocalPtpIp, kLocalHttp), 0);
        int ptpIp = ConnectLoopback(kLocalPtpIp);
        EXPECT_TRUE(EchoRoundTrip(ptpIp, Pattern(1000, 3)));
        close(ptpIp);
        manager->stopSsh();
        auto wrong = Manager(fingerprint_, "wrong-secret-text");
        ASSERT_EQ(wrong->startSsh(), 0);
        EXPECT_NE(wrong->userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE), 0);
        wrong->stopSsh();
        uint32_t length = 0;
        // A third manager, with the full mask, adds the standalone lookup's log lines to the
        // capture.
        SshManager(std::make_shared<MdLogUtil>(0, 0xFFFFFFFFu))
            .getFingerprintStandalone("127.0.0.1", length);
    }
    std::vector<std::string> lines = CapturedLogLines();
    // With every category let through, a successful session, a failed login and a lookup together
    // yield more than 20 lines.
    ASSERT_GT(lines.size(), 20u);  // the mask let everything through
    const std::string hashText = fingerprint_.substr(0, 43);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(SshdFixture::kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find("wrong-secret-text"), std::string::npos) << line;
        // The first 12 characters of the hash text are enough to catch a fingerprint written out
        // in part or in whole.
        EXPECT_EQ(line.find(hashText.substr(0, 12)), std::string::npos) << line;
    }
}

}  // namespace
