/*
 * Runs one benchmark step against the library or against a plain recvmmsg loop (the ceiling and
 * the latency floor), and turns the senders' manifests and the receivers' records into results.
 * runLibrary starts one library stream per port with a FrameLedger as its callbacks and lets
 * runSenders drive the camera processes. It then stops the streams and folds each ledger and
 * manifest into a LibraryResult through summarise. runCeiling and runFloor share runPlain, which
 * opens a PlainReceiveLoop on the first port and ends it before returning. Thread CPU and switch
 * counts come from /proc/self/task, sampled before sending and compared afterwards.
 */
#include "bench/e2e/rate_step.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/e2e/camera_runs.h"
#include "bench/e2e/frame_ledger.h"
#include "bench/e2e/paced_sender.h"
#include "bench/e2e/plain_receive_loop.h"
#include "bench/e2e/sender_manifest.h"
#include "bench/e2e/sender_process.h"
#include "rxlib/include/tamor/tamor_api.h"
#include "testsupport/header_fields.h"

namespace tamor::bench {

namespace {

using namespace std::chrono_literals;

// CPU time and context switches of one thread.
struct ThreadSample {
    std::string name;
    int64_t cpuNs = 0;
    int64_t voluntary = 0;
    int64_t nonvoluntary = 0;
    int64_t migrations = 0;
};

// Every thread of this process but the main one, by thread id. The host's only other thread (a
// plain receive loop's) is not running during library runs, so this is the library's threads
// (and the host's frame check, which runs in the library's video callback).
std::map<pid_t, ThreadSample> libraryThreads() {
    std::map<pid_t, ThreadSample> threads;
    std::error_code ec;
    // An error opening the directory goes to ec and yields no threads instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const pid_t tid = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
        // A non-numeric entry parses to 0 and is skipped. The entry whose id equals the process id
        // is the main thread.
        if (tid <= 0 || tid == ::getpid()) {
            continue;
        }
        // The per-thread CPU clock of a thread of this process, by its id.
        const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
        timespec ts{};
        // This fails when the thread has ended since the listing, and the thread is then left out.
        if (clock_gettime(clock, &ts) != 0) {
            continue;
        }
        ThreadSample& t = threads[tid];
        t.cpuNs = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
        // operator>> stops at whitespace, so a name that contains spaces keeps only its first
        // word.
        std::ifstream(entry.path() / "comm") >> t.name;
        std::ifstream status(entry.path() / "status");
        for (std::string key; status >> key;) {
            if (key == "voluntary_ctxt_switches:") {
                status >> t.voluntary;
            } else if (key == "nonvoluntary_ctxt_switches:") {
                status >> t.nonvoluntary;
            }
        }
        std::ifstream sched(entry.path() / "sched");
        for (std::string key; sched >> key;) {
            if (key == "se.nr_migrations") {
                // The line reads as key, colon, value, so the first extraction consumes the colon.
                sched >> key >> t.migrations;
            }
        }
    }
    return threads;
}

// What the threads did since before was taken, by thread name; threads started since count in
// full.
std::map<std::string, ThreadCounts> threadsSince(const std::map<pid_t, ThreadSample>& before) {
    std::map<std::string, ThreadCounts> byName;
    // Threads that ended before this call are not listed and so add nothing.
    for (const auto& [tid, now] : libraryThreads()) {
        const auto was = before.find(tid);
        // A thread absent from before starts from zero, so all its counts go in.
        const ThreadSample start = was == before.end() ? ThreadSample{} : was->second;
        if (now.cpuNs == start.cpuNs && now.voluntary == start.voluntary) {
            continue;  // idle throughout: another stream kind's
        }
        // A receiving thread's name ends in its port, which changes from run to run.
        ThreadCounts& c = byName[now.name.substr(0, now.name.find(':'))];
        ++c.threads;
        c.cpuSeconds += static_cast<double>(now.cpuNs - start.cpuNs) / 1e9;
        c.voluntary += now.voluntary - start.voluntary;
        c.nonvoluntary += now.nonvoluntary - start.nonvoluntary;
        c.migrations += now.migrations - start.migrations;
    }
    return byName;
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
            // The value is in kB, so 2048 reads as 2.0 MiB.
            return kib / 1024.0;
        }
        // This skips the rest of a line that does not match. When no VmHWM line exists, the result
        // is 0.
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) {
        return 0;
    }
    // This is the nearest rank, rounded: for 100 values and p = 0.99, 98.01 + 0.5 truncates to 98.
    // nth_element reorders the caller's vector in place, and an empty one gives 0.
    const auto k = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// Adds one stream's frames to r and its latencies to latencies; returns its exact frame bits.
double summarise(const SenderManifest& m, const FrameLedger& ledger, const BenchStream& stream,
                 int64_t judged, LibraryResult* r, std::vector<double>* latencies) {
    // Streams run side by side, so the step's duration is the longest stream's, not a sum.
    r->seconds = std::max(r->seconds, m.seconds());
    r->sentDatagrams += m.datagrams;
    r->sendFailures += m.sendFailures;
    r->judged += judged;
    r->duplicates += ledger.duplicates();
    r->unexpected += ledger.unexpected();
    double exactBits = 0;
    int64_t exactPackets = 0;
    // m.frames and ledger.seen() must hold at least judged entries, which is why runLibrary checks
    // the manifest's frame count first.
    for (int64_t i = 0; i < judged; ++i) {
        const SenderManifest::Frame& sent = m.frames[static_cast<size_t>(i)];
        const FrameLedger::Seen& seen = ledger.seen()[static_cast<size_t>(i)];
        r->recoverable += sent.recoverable ? 1 : 0;
        // The pre-increment counts every mismatch but prints only the first five.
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
            exactBits += 8.0 * static_cast<double>(stream.frameSize(i));
            // A frame with no recorded completing send time counts as exact but is not timed.
            // Latency is in microseconds from that send to the callback.
            if (sent.completingSendNs > 0) {
                latencies->push_back(static_cast<double>(seen.callbackNs - sent.completingSendNs) /
                                     1e3);
            }
        } else if (sent.recoverable) {
            ++r->libraryLost;
        }
    }
    r->exactPacketsPerSecond += static_cast<double>(exactPackets);  // divided by seconds later
    return exactBits;
}

// Runs one camera process (reuse: see FrameRing) against a plain receive loop that calls onRead
// after each read; the camera's manifest, with what the loop got in got. The loop has ended when
// it returns.
std::optional<SenderManifest> runPlain(const StepSpec& spec, bool reuse, const char* what,
                                       const PlainReceiveLoop::OnRead& onRead, PlainReceived* got) {
    std::atomic<int64_t> received{0};
    // This runs on the loop's thread. The release add pairs with the acquire load in the drain
    // predicate.
    auto loop =
        PlainReceiveLoop::open(spec.ports.front(), [&](const mmsghdr* msgs, int n, int64_t readNs) {
            onRead(msgs, n, readNs);
            received.fetch_add(n, std::memory_order_release);
        });
    if (!loop) {
        return std::nullopt;
    }
    const int64_t droppedBefore = rcvbufErrors();
    // Only the first port is used, so a single camera process sends. rcvbufErrors is read on both
    // sides of the run so that only this run's drops count.
    auto manifests = runSenders(spec, {spec.ports.front()}, reuse, what, [&](Senders& senders) {
        sendersEnded(senders, 600);
        drain([&] { return received.load(std::memory_order_acquire); }, INT64_MAX, 300ms);
    });
    // This ends and joins the loop's thread before received is read for the last time and before
    // onRead's captures leave scope.
    loop.reset();
    if (!manifests) {
        return std::nullopt;
    }
    SenderManifest& m = manifests->front();
    got->seconds = m.seconds();
    got->sentDatagrams = m.datagrams;
    // Gives Mbit/s of datagram bytes, or 0 when the run has no duration.
    got->sentMbit = got->seconds > 0 ? 8.0 * static_cast<double>(m.bytes) / got->seconds / 1e6 : 0;
    got->receivedDatagrams = received.load();
    got->rcvbufErrors = rcvbufErrors() - droppedBefore;
    return std::move(m);
}

}  // namespace

std::optional<LibraryResult> runLibrary(const StepSpec& spec, const BenchStream& stream) {
    const sim::StreamConfig& c = stream.config();
    const std::vector<uint16_t> ports(spec.ports.begin(), spec.ports.begin() + spec.streams);
    std::vector<std::unique_ptr<FrameLedger>> ledgers;
    std::vector<int32_t> ids;
    for (const uint16_t port : ports) {
        // Each port gets one ledger. unique_ptr keeps each ledger at a fixed address while the
        // vector grows.
        ledgers.push_back(std::make_unique<FrameLedger>(stream, spec.frames));
        TamorStartOption option{};
        option.videoPort = port;
        option.audioPort = -1;
        option.metaPort = -1;
        if (!spec.clear) {
            option.secretKey = c.key.data();
            option.secretKeyLen = 1;
            option.iv = c.iv.data();
            option.authKey = c.authKey.data();
            option.authKeyLen = 1;
        }
        // Camera addresses are numbered from 1 by the ledger count after the push, so the second
        // port's camera is 127.0.0.2.
        const std::string camera = "127.0.0." + std::to_string(ledgers.size());
        const int32_t id =
            Tamor_start(1, 0, nullptr, camera.c_str(), ledgers.back()->callbacks(), &option);
        if (id < 0) {
            std::fprintf(stderr, "bench_e2e: Tamor_start failed: %d\n", id);
            // A failed start ends the loop. With fewer ids than ports nothing is sent, but the
            // streams already started are still stopped below.
            break;
        }
        ids.push_back(id);
    }
    // With 100 frames and the default 8 tail frames, frames 0 to 91 are judged. The clamp keeps a
    // tail longer than the run from giving a negative count.
    const int64_t judged = std::max<int64_t>(0, spec.frames - spec.tailFrames);
    std::map<std::string, ThreadCounts> threads;
    int64_t dropped = 0;
    bool ended = false;
    std::optional<std::vector<SenderManifest>> manifests;
    if (ids.size() == ports.size()) {
        // The library's threads idle while the cameras seal ahead, so the CPU count starts here.
        const auto threadsBefore = libraryThreads();
        const int64_t droppedBefore = rcvbufErrors();
        // Peak RSS restarts here, so the reading after the run covers only this run.
        resetPeakRss();
        manifests = runSenders(spec, ports, false, "library", [&](Senders& senders) {
            // The ledgers are drained one after another, each up to spec.frames deliveries, before
            // the thread counts and the drop count are taken.
            ended = sendersEnded(senders, 600);
            for (const auto& ledger : ledgers) {
                drain([&] { return ledger->delivered(); }, spec.frames, 1000ms);
            }
            threads = threadsSince(threadsBefore);
            dropped = rcvbufErrors() - droppedBefore;
        });
    }
    // Every started stream is stopped, whether or not the run succeeded.
    for (const int32_t id : ids) {
        if (const int32_t stopped = Tamor_stop(id); stopped != 0) {
            std::fprintf(stderr, "bench_e2e: Tamor_stop(%d) failed: %d\n", id, stopped);
        }
    }
    if (!manifests || !ended) {
        return std::nullopt;
    }
    LibraryResult r;
    r.streams = spec.streams;
    r.minSeconds = spec.minSeconds;
    r.maxP99Us = spec.maxP99Us;
    r.peakRssMiB = peakRssMiB();
    r.rcvbufErrors = dropped;
    r.threads = threads;
    std::vector<double> latencies;
    double exactBits = 0;
    int64_t bytes = 0;
    for (size_t k = 0; k < ports.size(); ++k) {
        const SenderManifest& m = (*manifests)[k];
        // A manifest with a frame count other than the one asked for fails the whole step, which
        // also keeps summarise's indexing inside the manifest.
        if (m.frames.size() != static_cast<size_t>(spec.frames)) {
            return std::nullopt;
        }
        exactBits += summarise(m, *ledgers[k], stream, judged, &r, &latencies);
        bytes += m.bytes;
    }
    // A zero duration divides by 1 instead of 0.
    const double s = r.seconds > 0 ? r.seconds : 1;
    r.sentMbit = 8.0 * static_cast<double>(bytes) / s / 1e6;
    r.exactPacketsPerSecond /= s;
    r.exactMbitPerSecond = exactBits / s / 1e6;
    // Datagrams dropped at a full socket buffer never reach the library.
    const int64_t reached = r.sentDatagrams - r.rcvbufErrors;
    double cpu = 0;
    for (const auto& [name, c] : threads) {
        cpu += c.cpuSeconds;
    }
    // The CPU time of all counted library threads is divided over the datagrams that reached a
    // socket: 0.5 s over 1,000,000 datagrams gives 0.5 µs.
    r.cpuUsPerDatagram = reached > 0 ? cpu * 1e6 / static_cast<double>(reached) : 0;
    r.reachedDatagrams = reached;
    r.latencyMedianUs = percentile(latencies, 0.5);
    r.latencyP99Us = percentile(latencies, 0.99);
    return r;
}

std::optional<CeilingResult> runCeiling(const StepSpec& spec) {
    CeilingResult r;
    // reuse is true and the callback does nothing, so runPlain's datagram count is the only
    // measure of the receiver.
    if (!runPlain(
            spec, true, "ceiling", [](const mmsghdr*, int, int64_t) {}, &r)) {
        return std::nullopt;
    }
    r.minSeconds = spec.minSeconds;
    return r;
}

std::optional<FloorResult> runFloor(const StepSpec& spec, const BenchStream& stream) {
    int64_t datagrams = 0;
    // The total datagram count of all frames bounds the full sequence numbers that can be timed.
    for (int64_t i = 0; i < spec.frames; ++i) {
        datagrams += stream.packetsOf(i);
    }
    // Arrival time by full sequence number, written only by the loop's thread.
    std::vector<int64_t> arrivals(static_cast<size_t>(datagrams), 0);
    const auto timeArrivals = [&](const mmsghdr* msgs, int n, int64_t now) {
        for (int i = 0; i < n; ++i) {
            // Reads shorter than 12 bytes are skipped before the header is parsed.
            if (msgs[i].msg_len < 12) {
                continue;
            }
            const int64_t fullSeq = sim::fullSeqOfHeader(
                static_cast<const uint8_t*>(msgs[i].msg_hdr.msg_iov->iov_base));
            // Sequence numbers past the run are ignored. A repeated one keeps its latest arrival
            // time.
            if (fullSeq < datagrams) {
                arrivals[static_cast<size_t>(fullSeq)] = now;
            }
        }
    };
    FloorResult r;
    // runPlain has joined the loop's thread before it returns, so arrivals can be read here
    // without synchronisation.
    const std::optional<SenderManifest> m = runPlain(spec, false, "floor", timeArrivals, &r);
    if (!m) {
        return std::nullopt;
    }
    std::vector<double> latencies;
    const int64_t judged = std::max<int64_t>(0, spec.frames - spec.tailFrames);
    for (int64_t i = 0; i < judged && i < static_cast<int64_t>(m->frames.size()); ++i) {
        const SenderManifest::Frame& f = m->frames[static_cast<size_t>(i)];
        // An arrival time of 0 means the completing datagram never came. Such frames, and frames
        // with no completing sequence, stay untimed.
        if (f.completingSeq >= 0 && f.completingSeq < datagrams &&
            arrivals[static_cast<size_t>(f.completingSeq)] != 0) {
            latencies.push_back(static_cast<double>(arrivals[static_cast<size_t>(f.completingSeq)] -
                                                    f.completingSendNs) /
                                1e3);
        }
    }
    r.timedFrames = static_cast<int64_t>(latencies.size());
    r.latencyMedianUs = percentile(latencies, 0.5);
    r.latencyP99Us = percentile(latencies, 0.99);
    return r;
}

std::string loadedLibraries() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> paths;
    // Each mapped segment of a shared object has its own line, so the set keeps each path once, in
    // sorted order.
    for (std::string line; std::getline(maps, line);) {
        const size_t slash = line.find('/');
        // The path starts at the line's first slash, and only lines whose path contains the
        // searched name are kept.
        if (slash != std::string::npos && line.find("libstreamrecv", slash) != std::string::npos) {
            paths.insert(line.substr(slash));
        }
    }
    std::string out;
    for (const std::string& p : paths) {
        out += (out.empty() ? "" : " ") + p;
    }
    return out;
}

}  // namespace tamor::bench
