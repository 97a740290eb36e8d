// 64 MiB echoed through the SSH tunnel, against the same bytes over plain loopback TCP and
// through OpenSSH's own "ssh -L" forward with the same algorithms. Runs inside a private
// network namespace (scripts/run_ssh_bench.sh), where the test sshd listens on port 22.
#include "ptp_ip/SshManager.h"
#include "testpeers/sshd_fixture/SshdFixture.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

// Each echo round trip moves 64 MiB out and the same 64 MiB back, and kChunk caps one send call at
// 256 KiB, so the payload takes at least 256 send calls.
constexpr size_t kBytes = 64u << 20;
constexpr size_t kChunk = 256u << 10;

// Returns a connected loopback socket, or -1 if the connect fails; close-on-exec keeps any socket
// open at the fork in BM_OpenSshLocalForward from being inherited by ssh.
int ConnectLoopback(int port) {
    int connected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(connected, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(connected);
        return -1;
    }
    return connected;
}

// Sends kBytes and reads them back at the same time; false on any loss or change.
bool EchoBulk(int port, const std::vector<char>& payload) {
    int socket = ConnectLoopback(port);
    if (socket < 0) {
        return false;
    }
    // Sending on its own thread while this one reads keeps the echo draining; writing all 64 MiB
    // before reading anything could stall once the socket buffers in both directions are full.
    std::thread sender([&] {
        for (size_t done = 0; done < payload.size();) {
            ssize_t n = send(socket, payload.data() + done, std::min(kChunk, payload.size() - done),
                             MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            done += static_cast<size_t>(n);
        }
    });
    std::vector<char> back(payload.size());
    size_t got = 0;
    while (got < back.size()) {
        ssize_t n = recv(socket, back.data() + got, back.size() - got, 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    // Shutting down before the join wakes a sender still blocked in send after an early read
    // failure, so the join cannot hang.
    shutdown(socket, SHUT_RDWR);
    sender.join();
    close(socket);
    return got == back.size() && back == payload;
}

// Deterministic 64 MiB: one linear congruential step per byte, keeping its top eight bits, so
// every run and every benchmark echoes identical data.
std::vector<char> Payload() {
    std::vector<char> bytes(kBytes);
    uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Starts the sshd fixture on the first call and keeps it for the rest of the process; a start
// failure ends the whole run with status 1 rather than skipping one benchmark.
SshdFixture& Server() {
    static SshdFixture* server = [] {
        auto* made = new SshdFixture();
        std::string why;
        if (!made->Start(&why)) {
            fprintf(stderr, "sshd fixture: %s\n", why.c_str());
            exit(1);
        }
        return made;
    }();
    return *server;
}

void RunEcho(benchmark::State& state, int port) {
    // Built once and shared by all three benchmarks.
    static const std::vector<char> payload = Payload();
    for (auto _ : state) {
        if (!EchoBulk(port, payload)) {
            state.SkipWithError("bytes lost or changed");
            return;
        }
    }
    // Both directions are counted: three iterations report 3 × 2 × 64 MiB = 384 MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kBytes);
}

void BM_PlainLoopbackTcp(benchmark::State& state) {
    // Called only so that the fixture is up; the echo goes straight to its kPtpIpPort with no
    // tunnel in between.
    Server();
    RunEcho(state, SshdFixture::kPtpIpPort);
}

void BM_SshManagerTunnel(benchmark::State& state) {
    SshdFixture& server = Server();
    SshManager manager(std::make_shared<qalo_mandek::MdLogUtil>(0, 0), "127.0.0.1",
                       SshdFixture::kUser, SshdFixture::kPassword, server.KeyscanFingerprint(), 22);
    // Each step must return 0, in this order, before local port 51000 forwards; any nonzero step
    // skips the benchmark.
    if (manager.startSsh() != 0 || manager.serverAuthSsh() != 0 ||
        manager.userAuthSsh(LibSsh2Wrapper::KEYBOARD_INTERACTIVE) != 0 ||
        manager.startPortForwarding(51000, 58080) != 0) {
        state.SkipWithError("tunnel did not start");
        return;
    }
    RunEcho(state, 51000);
    manager.stopSsh();
}

// OpenSSH's client forwarding the same way, with the tunnel's algorithms.
void BM_OpenSshLocalForward(benchmark::State& state) {
    SshdFixture& server = Server();
    const std::string askpass = server.Directory() + "/askpass.sh";
    {
        // The inner block closes the stream, so the script is complete on disk before chmod and
        // before ssh can run it.
        std::ofstream script(askpass);
        script << "#!/bin/sh\necho '" << SshdFixture::kPassword << "'\n";
    }
    chmod(askpass.c_str(), 0700);
    const int port = 51100;
    const std::string forward = "127.0.0.1:" + std::to_string(port) + ":localhost:15740";
    const std::string knownHosts = "UserKnownHostsFile=" + server.KnownHostsPath();
    // The child becomes ssh: SSH_ASKPASS with SSH_ASKPASS_REQUIRE=force has it take the password
    // from the script, and setsid leaves it without a controlling terminal to prompt on.
    pid_t client = fork();
    if (client == 0) {
        setenv("SSH_ASKPASS", askpass.c_str(), 1);
        setenv("SSH_ASKPASS_REQUIRE", "force", 1);
        setenv("DISPLAY", "none", 1);
        setsid();
        execlp("ssh", "ssh", "-N", "-F", "/dev/null", "-o", knownHosts.c_str(), "-o",
               "StrictHostKeyChecking=yes", "-o", "KexAlgorithms=ecdh-sha2-nistp256", "-o",
               "HostKeyAlgorithms=ecdsa-sha2-nistp256", "-c", "aes128-ctr", "-m", "hmac-sha2-256",
               "-o", "Compression=no", "-o", "PreferredAuthentications=keyboard-interactive", "-o",
               "ExitOnForwardFailure=yes", "-L", forward.c_str(), "-l", SshdFixture::kUser,
               "127.0.0.1", static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit keeps the child from running the parent's exit
        // handlers.
        _exit(127);
    }
    bool ready = false;
    // Polls the forward for up to 500 × 20 ms, about 10 s, and closes each successful probe before
    // the timed echoes start.
    for (int tries = 0; tries < 500 && !ready; ++tries) {
        int probe = ConnectLoopback(port);
        ready = probe >= 0;
        if (ready) {
            close(probe);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (ready) {
        RunEcho(state, port);
    } else {
        state.SkipWithError("ssh -L did not start");
    }
    // Stops and reaps the ssh client so that its forward port is released for any later run.
    kill(client, SIGTERM);
    waitpid(client, nullptr, 0);
}

// Real time, because the work runs in the sender thread, the sshd and the ssh child, not only on
// the benchmark thread; each benchmark runs three fixed iterations.
BENCHMARK(BM_PlainLoopbackTcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SshManagerTunnel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenSshLocalForward)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
