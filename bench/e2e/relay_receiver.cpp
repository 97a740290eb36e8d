/*
 * Runs the comparison receivers: a camera process sends to a relay process, which carries the
 * stream over SRT, or SRTP with FEC, to a receiving process whose standard output goes into a
 * pipe. runRelay starts the receiver before the relay and checks that both are still alive. It
 * then drives the camera through runSenders, stops relay and receiver, and turns the pipe's byte
 * count into delivered datagrams. RelayProcess spawns and reaps each child, and PipeCounter counts
 * what the receiver writes on a thread of its own. Only the receiving process's CPU time is
 * measured.
 */
#include "bench/e2e/relay_receiver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/bench_stream.h"
#include "bench/e2e/camera_runs.h"

// Spawned children inherit this process's environment through it.
extern char** environ;

namespace tamor::bench {

namespace {

using namespace std::chrono_literals;

// srt-live-transmit reads at most 1456 bytes per message, and row FEC takes 4 of them: each
// camera datagram goes on as its first 1452 bytes.
constexpr int32_t kSrtPayloadBytes = 1452;
constexpr const char* kSrtOptions =
    "passphrase=tamor-bench-passphrase&pbkeylen=16&packetfilter=fec,cols:10,rows:1";
// 16-byte AES key and 14-byte salt, in hex.
constexpr const char* kSrtpKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d";

// Searches each PATH entry for an executable of that name, falling back to /usr/bin:/bin when PATH
// is unset, and skips empty entries. The bound start <= size lets the entry after the last colon
// be checked: for "/a:/b", start takes 0 and then 3, and 6 ends the loop.
bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(':', start), list.size());
        const std::string dir = list.substr(start, end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// A relay or receiving process: its standard output to outFd (or /dev/null), its standard error
// to a log file; interrupted and reaped when the object ends.
class RelayProcess {
  public:
    RelayProcess() = default;
    ~RelayProcess() { stop(); }
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    // args is taken by value so that the char pointers put into argv stay valid through the spawn.
    bool start(std::vector<std::string> args, int outFd, const std::string& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (outFd >= 0) {
            // With no outFd, standard output goes to /dev/null. Standard error always goes to the
            // log file, truncated first.
            posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // posix_spawnp finds the program on PATH. On failure pid_ goes back to -1, so stop then
        // does nothing.
        const int err = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) {
            pid_ = -1;
            std::fprintf(stderr, "bench_e2e: cannot start %s: %s\n", argv[0], std::strerror(err));
            return false;
        }
        return true;
    }

    // waitpid with WNOHANG returns 0 only while the child lives, and a child that has exited is
    // reaped by this call.
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // On-CPU time of all its threads so far.
    int64_t cpuNs() const {
        int64_t ns = 0;
        std::error_code ec;
        const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
            // The first schedstat field is time on CPU in nanoseconds. Threads that have ended, or
            // a process already gone, add nothing.
            std::ifstream stat(entry.path() / "schedstat");
            int64_t onCpu = 0;
            if (stat >> onCpu) {
                ns += onCpu;
            }
        }
        return ns;
    }

    // Interrupts it (killed after a bound) and reaps it.
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGINT);
        // Waits up to 3 s, in 10 ms steps, for the child to exit after SIGINT.
        const auto limit = std::chrono::steady_clock::now() + 3s;
        pid_t done = 0;
        while ((done = ::waitpid(pid_, nullptr, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(10ms);
        }
        if (done == 0) {
            ::kill(pid_, SIGKILL);
            // After SIGKILL the wait blocks, and it is retried only when a signal interrupts it.
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// Counts the bytes written to a pipe, on a thread of its own.
class PipeCounter {
  public:
    PipeCounter() {
        // Both ends are close-on-exec, so the receiver gets the write end only through the dup2
        // onto its standard output.
        if (::pipe2(fds_, O_CLOEXEC) == 0) {
            thread_ = std::jthread([this] {
                std::vector<char> buffer(1 << 20);
                ssize_t n = 0;
                // read returns 0 only once every write end is closed, which ends the thread. An
                // error other than EINTR also ends it.
                while ((n = ::read(fds_[0], buffer.data(), buffer.size())) != 0) {
                    if (n > 0) {
                        bytes_.fetch_add(n, std::memory_order_relaxed);
                    } else if (errno != EINTR) {
                        break;
                    }
                }
            });
        }
    }
    ~PipeCounter() {
        // The write end is closed before the join so that the reader sees the end once any child
        // holding a copy has exited.
        closeWriteEnd();
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fds_[0] >= 0) {
            ::close(fds_[0]);
        }
    }
    PipeCounter(const PipeCounter&) = delete;
    PipeCounter& operator=(const PipeCounter&) = delete;

    bool ok() const { return fds_[1] >= 0; }
    int writeEnd() const { return fds_[1]; }
    // Once the writer has its copy: the reader then sees the end when the writer ends.
    void closeWriteEnd() {
        if (fds_[1] >= 0) {
            ::close(fds_[1]);
            fds_[1] = -1;
        }
    }
    int64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

  private:
    int fds_[2] = {-1, -1};
    std::atomic<int64_t> bytes_{0};
    std::jthread thread_;
};

std::string port(uint16_t p) {
    return std::to_string(p);
}

// The receiving process's and the relay's command lines: camera to ports[0], relay to ports[1]
// (and FEC to ports[2]).
std::vector<std::string> receiverArgs(Relay relay, const std::vector<uint16_t>& ports) {
    if (relay == Relay::kSrt) {
        return {"srt-live-transmit",
                "-q",
                "-chunk",
                std::to_string(kSrtPayloadBytes),
                "srt://:" + port(ports[1]) + "?mode=listener&" + kSrtOptions,
                "file://con"};
    }
    const std::string caps = std::string(
                                 "application/x-srtp,media=(string)application,clock-rate=(int)"
                                 "90000,encoding-name=(string)X-GST,payload=(int)96,ssrc=(uint)0,"
                                 "srtp-key=(buffer)") +
                             kSrtpKey +
                             ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80,"
                             "srtcp-cipher=(string)aes-128-icm,srtcp-auth=(string)hmac-sha1-80";
    // For GStreamer, SRTP on ports[1] is decrypted, repaired with the plain RTP FEC packets from
    // ports[2], depayloaded and written to fd 1, which is the pipe.
    return {
        "gst-launch-1.0",
        "-q",
        "udpsrc",
        "port=" + port(ports[1]),
        "buffer-size=16777216",
        "caps=" + caps,
        "!",
        "srtpdec",
        "!",
        "rtpst2022-1-fecdec",
        "name=d",
        "size-time=100000000",  // 100 ms of packets: far more than a row of 10 needs
        "!",
        "rtpgstdepay",
        "!",
        "fdsink",
        "fd=1",
        "sync=false",
        "udpsrc",
        "port=" + port(ports[2]),
        "buffer-size=4194304",
        "caps=application/x-rtp,media=(string)application,clock-rate=(int)90000,payload=(int)97",
        "!",
        "d.fec_0"};
}

std::vector<std::string> relayArgs(Relay relay, const std::vector<uint16_t>& ports) {
    // For SRT, camera datagrams read on ports[0] go out as an SRT caller to the receiver's
    // listener on ports[1].
    if (relay == Relay::kSrt) {
        return {"srt-live-transmit",
                "-q",
                "-chunk",
                std::to_string(kSrtPayloadBytes),
                "udp://127.0.0.1:" + port(ports[0]) + "?rcvbuf=16777216",
                "srt://127.0.0.1:" + port(ports[1]) + "?" + kSrtOptions};
    }
    // For GStreamer, each camera datagram becomes an RTP payload. The FEC encoder runs with
    // columns=10, the media stream is SRTP-encrypted to ports[1], and the FEC pad goes unencrypted
    // to ports[2].
    return {"gst-launch-1.0",
            "-q",
            "udpsrc",
            "address=127.0.0.1",
            "port=" + port(ports[0]),
            "buffer-size=16777216",
            "caps=application/octet-stream",
            "!",
            "queue",
            "max-size-buffers=20000",
            "!",
            "rtpgstpay",
            "mtu=1500",
            "pt=96",
            "ssrc=0",
            "!",
            "rtpst2022-1-fecenc",
            "name=f",
            "columns=10",
            "rows=0",
            "pt=97",
            "!",
            "srtpenc",
            std::string("key=") + kSrtpKey,
            "rtp-cipher=aes-128-icm",
            "rtp-auth=hmac-sha1-80",
            "rtcp-cipher=aes-128-icm",
            "rtcp-auth=hmac-sha1-80",
            "!",
            "udpsink",
            "host=127.0.0.1",
            "port=" + port(ports[1]),
            "sync=false",
            "async=false",
            "f.fec_1",
            "!",
            "udpsink",
            "host=127.0.0.1",
            "port=" + port(ports[2]),
            "sync=false",
            "async=false"};
}

}  // namespace

bool relayInstalled(Relay relay) {
    return onPath(relay == Relay::kSrt ? "srt-live-transmit" : "gst-launch-1.0");
}

const char* relayName(Relay relay) {
    return relay == Relay::kSrt ? "SRT (srt-live-transmit, AES-128, FEC row 10)"
                                : "GStreamer (SRTP AES-128 + HMAC-SHA1, ST 2022-1 FEC row 10)";
}

std::optional<RelayResult> runRelay(const StepSpec& spec, Relay relay) {
    // Three relay ports are needed: camera to relay, relay to receiver, and FEC.
    if (spec.relayPorts.size() < 3) {
        return std::nullopt;
    }
    // The tag names the log files, such as srt-receiver.log and srt-relay.log in workDir.
    const std::string tag = relay == Relay::kSrt ? "srt" : "gst";
    PipeCounter payloads;
    RelayProcess receiver;
    RelayProcess relayProcess;
    if (!payloads.ok() || !receiver.start(receiverArgs(relay, spec.relayPorts), payloads.writeEnd(),
                                          spec.workDir + "/" + tag + "-receiver.log")) {
        return std::nullopt;
    }
    // The receiver now holds its copy of the write end, so this process closes its own and the
    // counter's read ends when the receiver exits.
    payloads.closeWriteEnd();
    std::this_thread::sleep_for(300ms);  // listening before the relay connects
    if (!relayProcess.start(relayArgs(relay, spec.relayPorts), -1,
                            spec.workDir + "/" + tag + "-relay.log")) {
        return std::nullopt;
    }
    std::this_thread::sleep_for(700ms);  // connected, or its pipeline playing
    if (!receiver.running() || !relayProcess.running()) {
        std::fprintf(stderr, "bench_e2e: %s ended before the camera sent (see %s/%s-*.log)\n",
                     relayName(relay), spec.workDir.c_str(), tag.c_str());
        return std::nullopt;
    }
    // Each camera datagram leaves the receiver as a fixed number of bytes: the 1452-byte chunk for
    // SRT, the whole datagram for GStreamer. For example, 14,520 bytes over SRT count as 10
    // datagrams.
    const int32_t payloadBytes =
        relay == Relay::kSrt ? kSrtPayloadBytes : BenchStream::kDatagramBytes;
    int64_t cpuNs = 0;
    int64_t dropped = 0;
    bool ended = false;
    // Only relayPorts[0] receives from the camera.
    const auto manifests =
        runSenders(spec, {spec.relayPorts[0]}, false, tag.c_str(), [&](Senders& senders) {
            // The receiving process idles while the camera seals ahead: counted from here.
            const int64_t cpuBefore = receiver.cpuNs();
            const int64_t droppedBefore = rcvbufErrors();
            ended = sendersEnded(senders, 600);
            // The drain watches the delivered count derived from the pipe's bytes.
            drain([&] { return payloads.bytes() / payloadBytes; }, INT64_MAX, 1000ms);
            cpuNs = receiver.cpuNs() - cpuBefore;
            dropped = rcvbufErrors() - droppedBefore;
        });
    relayProcess.stop();
    receiver.stop();
    if (!manifests || !ended) {
        return std::nullopt;
    }
    const SenderManifest& m = manifests->front();
    RelayResult r;
    r.seconds = m.seconds();
    r.sentDatagrams = m.datagrams;
    r.sentMbit = r.seconds > 0 ? 8.0 * static_cast<double>(m.bytes) / r.seconds / 1e6 : 0;
    // The integer division leaves a trailing partial chunk uncounted.
    r.deliveredDatagrams = payloads.bytes() / payloadBytes;
    r.receivedDatagrams = r.deliveredDatagrams;
    r.rcvbufErrors = dropped;
    r.minSeconds = spec.minSeconds;
    // Measures receiver CPU only, in microseconds per delivered datagram: 3e9 ns over 1e6
    // datagrams gives 3 µs, and the result is 0 when nothing was delivered.
    r.cpuUsPerDatagram = r.deliveredDatagrams > 0 ? static_cast<double>(cpuNs) / 1e3 /
                                                        static_cast<double>(r.deliveredDatagrams)
                                                  : 0;
    return r;
}

}  // namespace tamor::bench
