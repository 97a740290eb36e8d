#include "bench/e2e/rate_step.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/e2e/frame_ledger.h"
#include "bench/e2e/paced_sender.h"
#include "bench/e2e/sender_manifest.h"
#include "bench/e2e/sender_process.h"
#include "rxlib/include/tamor/tamor_api.h"

namespace tamor::bench {

namespace {

using namespace std::chrono_literals;

// The library asks for the same receive buffer (forced when privileged).
constexpr int kReceiveBufferBytes = 16 * 1024 * 1024;

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Restarts the peak resident size (VmHWM) from the current size.
void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakRssMiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) {
        return 0;
    }
    const auto k = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

std::vector<std::string> senderArgs(const StepSpec& spec, const std::string& manifest) {
    return {"--port",     std::to_string(spec.port),
            "--rate",     std::to_string(spec.rateMbit),
            "--frames",   std::to_string(spec.frames),
            "--tail",     std::to_string(spec.tailFrames),
            "--seed",     std::to_string(spec.seed),
            "--loss",     std::to_string(spec.lossRate),
            "--threads",  std::to_string(spec.senderThreads),
            "--clear",    spec.clear ? "1" : "0",
            "--manifest", manifest};
}

// Runs the camera for one step; the manifest of what it sent, or nullopt. whileSending runs
// once sending has started and returns when the camera has ended.
template <typename Fn>
std::optional<SenderManifest> runSender(const StepSpec& spec, const char* what, Fn&& whileSending) {
    const std::string path = spec.workDir + "/manifest-" + what + ".txt";
    SenderProcess sender;
    if (!sender.start(spec.senderProgram, senderArgs(spec, path))) {
        return std::nullopt;
    }
    if (!sender.waitSending(180s)) {
        std::fprintf(stderr, "bench_e2e: the sender never started sending\n");
        return std::nullopt;
    }
    whileSending(sender);
    SenderManifest m;
    if (!m.read(path)) {
        std::fprintf(stderr, "bench_e2e: no manifest from the sender (%s)\n", path.c_str());
        return std::nullopt;
    }
    ::unlink(path.c_str());
    return m;
}

bool senderEnded(SenderProcess& sender, double seconds) {
    const int status = sender.wait(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
    if (status != 0) {
        std::fprintf(stderr, "bench_e2e: the sender failed (%d)\n", status);
    }
    return status == 0;
}

// Waits until count() reaches target or stops moving for the quiet time.
template <typename Fn>
void drain(Fn&& count, int64_t target, std::chrono::milliseconds quiet) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    int64_t last = count();
    auto changed = std::chrono::steady_clock::now();
    while (count() < target && std::chrono::steady_clock::now() < limit &&
           std::chrono::steady_clock::now() - changed < quiet) {
        std::this_thread::sleep_for(5ms);
        if (const int64_t now = count(); now != last) {
            last = now;
            changed = std::chrono::steady_clock::now();
        }
    }
}

void summarise(const SenderManifest& m, const FrameLedger& ledger, const BenchStream& stream,
               int64_t judged, LibraryResult* r) {
    r->seconds = m.seconds();
    r->sentDatagrams = m.datagrams;
    r->sentMbit = r->seconds > 0 ? 8.0 * static_cast<double>(m.bytes) / r->seconds / 1e6 : 0;
    r->judged = judged;
    r->duplicates = ledger.duplicates();
    r->unexpected = ledger.unexpected();
    int64_t exactPackets = 0;
    std::vector<double> latencies;
    for (int64_t i = 0; i < judged; ++i) {
        const SenderManifest::Frame& sent = m.frames[static_cast<size_t>(i)];
        const FrameLedger::Seen& seen = ledger.seen()[static_cast<size_t>(i)];
        r->recoverable += sent.recoverable ? 1 : 0;
        if (seen.state == FrameLedger::kMismatch && ++r->mismatches <= 5) {
            std::fprintf(stderr,
                         "bench_e2e: frame %lld delivered without a loss record but not as sent: "
                         "%d bytes (sent %zu), first difference at byte %d, bytes of frame %lld; "
                         "its losses were %s\n",
                         static_cast<long long>(i), seen.size, stream.frameSize(i), seen.firstDiff,
                         static_cast<long long>(seen.sameAs),
                         sent.recoverable ? "within FEC reach" : "beyond FEC reach");
        }
        r->lossRecords += seen.state == FrameLedger::kLossRecord ? 1 : 0;
        if (seen.state == FrameLedger::kExact) {
            ++r->exact;
            exactPackets += sent.sentPackets;
            if (sent.completingSendNs > 0) {
                latencies.push_back(static_cast<double>(seen.callbackNs - sent.completingSendNs) /
                                    1e3);
            }
        } else if (sent.recoverable) {
            ++r->libraryLost;
        }
    }
    r->exactPacketsPerSecond = r->seconds > 0 ? static_cast<double>(exactPackets) / r->seconds : 0;
    r->latencyMedianUs = percentile(latencies, 0.5);
    r->latencyP99Us = percentile(latencies, 0.99);
}

}  // namespace

std::optional<LibraryResult> runLibrary(const StepSpec& spec, const BenchStream& stream) {
    FrameLedger ledger(stream, spec.frames);
    const sim::StreamConfig& c = stream.config();
    TamorStartOption option{};
    option.videoPort = spec.port;
    option.audioPort = -1;
    option.metaPort = -1;
    if (!spec.clear) {
        option.secretKey = c.key.data();
        option.secretKeyLen = 1;
        option.iv = c.iv.data();
        option.authKey = c.authKey.data();
        option.authKeyLen = 1;
    }
    const int32_t id = Tamor_start(1, 0, nullptr, "127.0.0.1", ledger.callbacks(), &option);
    if (id < 0) {
        std::fprintf(stderr, "bench_e2e: Tamor_start failed: %d\n", id);
        return std::nullopt;
    }
    const int64_t judged = std::max<int64_t>(0, spec.frames - spec.tailFrames);
    double cpu = 0;
    bool ended = false;
    auto manifest = runSender(spec, "library", [&](SenderProcess& sender) {
        resetPeakRss();
        const double before = cpuSeconds();
        ended = senderEnded(sender, 600);
        drain([&] { return ledger.delivered(); }, spec.frames, 1000ms);
        cpu = cpuSeconds() - before;
    });
    const int32_t stopped = Tamor_stop(id);
    if (stopped != 0) {
        std::fprintf(stderr, "bench_e2e: Tamor_stop(%d) failed: %d\n", id, stopped);
    }
    if (!manifest || !ended || manifest->frames.size() != static_cast<size_t>(spec.frames)) {
        return std::nullopt;
    }
    LibraryResult r;
    r.peakRssMiB = peakRssMiB();
    summarise(*manifest, ledger, stream, judged, &r);
    double exactBits = 0;
    for (int64_t i = 0; i < judged; ++i) {
        if (ledger.seen()[static_cast<size_t>(i)].state == FrameLedger::kExact) {
            exactBits += 8.0 * static_cast<double>(stream.frameSize(i));
        }
    }
    r.exactMbitPerSecond = r.seconds > 0 ? exactBits / r.seconds / 1e6 : 0;
    r.cpuSecondsPerGbit = exactBits > 0 ? cpu / (exactBits / 1e9) : 0;
    return r;
}

std::optional<CeilingResult> runCeiling(const StepSpec& spec) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(spec.port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 ||
        (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes,
                      sizeof kReceiveBufferBytes) != 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes,
                      sizeof kReceiveBufferBytes) != 0) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::perror("bench_e2e: ceiling socket");
        if (fd >= 0) {
            ::close(fd);
        }
        return std::nullopt;
    }
    std::atomic<int64_t> received{0};
    std::atomic<bool> running{true};
    std::jthread loop([&] {
        constexpr unsigned kBatch = 64;
        std::vector<uint8_t> storage(kBatch * 2048);
        iovec iovs[kBatch];
        mmsghdr msgs[kBatch]{};
        for (unsigned i = 0; i < kBatch; ++i) {
            iovs[i] = {storage.data() + i * 2048, 2048};
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        while (running.load(std::memory_order_relaxed)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int n = ::recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
            if (n > 0) {
                received.fetch_add(n, std::memory_order_relaxed);
            }
        }
    });
    auto manifest = runSender(spec, "ceiling", [&](SenderProcess& sender) {
        senderEnded(sender, 600);
        drain([&] { return received.load(std::memory_order_relaxed); }, INT64_MAX, 300ms);
    });
    running.store(false);
    loop.join();
    ::close(fd);
    if (!manifest) {
        return std::nullopt;
    }
    CeilingResult r;
    r.seconds = manifest->seconds();
    r.sentDatagrams = manifest->datagrams;
    r.sentMbit = r.seconds > 0 ? 8.0 * static_cast<double>(manifest->bytes) / r.seconds / 1e6 : 0;
    r.receivedDatagrams = received.load();
    return r;
}

}  // namespace tamor::bench
