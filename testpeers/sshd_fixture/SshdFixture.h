// A real OpenSSH server for tests, started by the test itself. It listens on 127.0.0.1:22, so
// it must run inside a network namespace the test owns (ctest's NETNS option), with a fresh
// ECDSA P-256 host key per process, keyboard-interactive login through PAM for a test user,
// TCP forwarding, and stand-in camera services behind it on 15740 (echo) and 8080 (HTTP).
#pragma once

#include "testpeers/sshd_fixture/LoopbackTcpServer.h"

#include <sys/types.h>
#include <string>
#include <vector>

struct SshdOptions {
    // false leaves 15740 free for a server of the test's own.
    bool echoOnPtpIpPort = true;
    bool httpOnPort8080 = true;
    // false offers password login only (no keyboard-interactive).
    bool keyboardInteractive = true;
    bool allowTcpForwarding = true;
    // Lines appended to the server's configuration.
    std::vector<std::string> extraConfig;
};

class SshdFixture {
  public:
    static constexpr const char* kUser = "tamorsshtest";
    // The test user's password; the user is made with it when missing.
    static constexpr const char* kPassword = "Tamor-ssh-test-9";
    static constexpr int kPtpIpPort = 15740;
    static constexpr int kHttpPort = 8080;

    explicit SshdFixture(SshdOptions options = {});
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    // Starts sshd and the stand-in services; false with WHY filled on failure.
    bool Start(std::string* why);
    // Stops everything it started.
    void Stop();
    // Kills sshd and its per-connection processes at once (a camera that dies).
    void KillServer();
    // Freezes (or thaws) the per-connection server processes: a camera that stops answering.
    void PauseSessions(bool paused);

    // The host key's fingerprint as ssh-keyscan and ssh-keygen -l report it, with the "="
    // padding they leave out.
    std::string KeyscanFingerprint() const;
    // The server's log so far (LogLevel DEBUG1).
    std::string ServerLog() const;
    // A known_hosts file naming 127.0.0.1 with this host key.
    std::string KnownHostsPath() const { return dir_ + "/known_hosts"; }
    const std::string& Directory() const { return dir_; }

  private:
    bool EnsureTestUser(std::string* why);
    bool EnsureHostKey(std::string* why);
    bool WriteConfig(std::string* why);
    bool WaitUntilListening();

    SshdOptions options_;
    std::string dir_;
    pid_t sshd_ = -1;
    LoopbackTcpServer ptpIpService_;
    LoopbackTcpServer httpService_;
};

// Output of a shell command line made only of the fixture's own text.
std::string RunCommand(const std::string& commandLine);
