// End-to-end receiver benchmark on loopback. A camera process (e2e_sender, several sending
// threads) sends one protected video stream (FEC 10 + 2, AES-CTR, HMAC tags, random loss) at
// rising rates to the library through the public C interface, whose callback checks every frame
// byte for byte, and to a plain recvmmsg loop, fed by several sending threads (the ceiling) and
// by the library's single one (the same sender); the highest loss-free rate of each is bisected.
// At the CPU rates the same camera also sends to one plain receive thread that times each
// datagram (the latency floor of the machine and kernel) and to SRT and GStreamer receivers
// where installed (their CPU per datagram). CPU per datagram is also taken with several streams
// at once, one container and one camera process per port. Prints one table row per run (a
// library run with its threads' wake-ups, preemptions, CPU moves and CPU per datagram), a
// comparison per CPU rate, then summary lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/e2e/bench_stream.h"
#include "bench/e2e/rate_step.h"
#include "bench/e2e/relay_receiver.h"
#include "bench/e2e/sender_process.h"
#include "bench/e2e/sparse_stream.h"
#include "rxlib/include/tamor/tamor_api.h"

namespace {

using tamor::bench::BenchStream;
using tamor::bench::CeilingResult;
using tamor::bench::FloorResult;
using tamor::bench::LibraryResult;
using tamor::bench::PlainReceived;
using tamor::bench::Relay;
using tamor::bench::RelayResult;
using tamor::bench::StepSpec;

// atof turns a non-numeric item into 0, which parse then rejects as not positive.
std::vector<double> parseList(const char* v) {
    std::vector<double> out;
    std::stringstream list(v);
    for (std::string item; std::getline(list, item, ',');) {
        out.push_back(std::atof(item.c_str()));
    }
    return out;
}

// Defaults for a run without arguments; every field can be set by a command-line option of the
// same meaning.
struct Options {
    std::vector<double> rates{50,   100,  200,  400,   800,   1600,  3200, 4800,
                              6400, 8000, 9600, 12800, 16000, 19200, 25600};
    double ceilingFrom = 800;  // the plain loop only runs from this rate up
    std::vector<double> cpuRates{200, 800, 1600};
    int cpuStreams = 4;
    // Intended sending time per run; spec() turns it into a frame count.
    double seconds = 3;
    double lossPercent = 5;
    // Size of the frame ring each camera process allocates.
    double ringMiB = 768;  // per camera process
    int sendThreads = 4;
    // Sending threads of the camera that feeds the library, and of the plain loop's same-sender
    // runs.
    int librarySendThreads = 1;
    int refine = 2;  // bisection steps between the last loss-free and the first lossy rate
    unsigned seed = 1;
    bool clear = false;
    bool relays = true;    // SRT and GStreamer at the CPU rates, where installed
    int sparseFrames = 0;  // frames per loss pattern of the sparse stream; 0: not run
    double sparseIntervalMs = 250;
    bool sparseOnly = false;  // the sparse stream and nothing else
};

// Arguments come as key–value pairs; any unknown key fails the parse. A lone trailing key is
// skipped by the loop but makes argc even, which the final check rejects.
bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view key = argv[i];
        const char* v = argv[i + 1];
        if (key == "--rates") {
            o->rates = parseList(v);
        } else if (key == "--ceiling-from") {
            o->ceilingFrom = std::atof(v);
        } else if (key == "--cpu-rates") {
            o->cpuRates = parseList(v);
        } else if (key == "--cpu-streams") {
            o->cpuStreams = std::atoi(v);
        } else if (key == "--seconds") {
            o->seconds = std::atof(v);
        } else if (key == "--loss") {
            o->lossPercent = std::atof(v);
        } else if (key == "--ring-mib") {
            o->ringMiB = std::atof(v);
        } else if (key == "--send-threads") {
            o->sendThreads = std::atoi(v);
        } else if (key == "--library-send-threads") {
            o->librarySendThreads = std::atoi(v);
        } else if (key == "--refine") {
            o->refine = std::atoi(v);
        } else if (key == "--seed") {
            o->seed = static_cast<unsigned>(std::atol(v));
        } else if (key == "--clear") {
            o->clear = std::atoi(v) != 0;
        } else if (key == "--relays") {
            o->relays = std::atoi(v) != 0;
        } else if (key == "--sparse-frames") {
            o->sparseFrames = std::atoi(v);
        } else if (key == "--sparse-interval-ms") {
            o->sparseIntervalMs = std::atof(v);
        } else if (key == "--sparse-only") {
            o->sparseOnly = std::atoi(v) != 0;
        } else {
            return false;
        }
    }
    const auto positive = [](const std::vector<double>& v) {
        return std::all_of(v.begin(), v.end(), [](double r) { return r > 0; });
    };
    // A sparse stream needs at least two frames per pattern because its first frame is not judged;
    // the interval floor and the 16-stream cap are enforced here too.
    return argc % 2 == 1 && !o->rates.empty() && positive(o->rates) && positive(o->cpuRates) &&
           o->seconds > 0 && o->lossPercent >= 0 && o->lossPercent < 100 && o->ringMiB > 0 &&
           o->sendThreads > 0 && o->librarySendThreads > 0 && o->refine >= 0 &&
           o->cpuStreams >= 0 && o->cpuStreams <= 16 && o->sparseFrames >= 0 &&
           (o->sparseFrames == 0 || o->sparseFrames >= 2) && o->sparseIntervalMs >= 40;
}

// A free UDP port in the range the library accepts (49152 and up), not in taken.
uint16_t freePort(std::mt19937& random, const std::vector<uint16_t>& taken) {
    // Draws up to 200 random ports from 49152–65535 (49152 + 16384 = 65536), keeping one that
    // loopback accepted a bind on and that is not already taken. The test socket is closed at
    // once, leaving the port unbound for the run.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<uint16_t>(49152 + random() % 16384);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (ok && std::find(taken.begin(), taken.end(), port) == taken.end()) {
            return port;
        }
    }
    // 0 means no port was found; main treats it as an error.
    return 0;
}

// Runs each receiver once per rate and caches the outcome: an optional per rate, where nullopt
// records a failed run so it is never repeated. The first run at a rate also prints its table row.
// The refine methods bisect over these caches, and best, topCeiling and the find methods read them
// without running anything.
class Sweep {
  public:
    Sweep(const Options& o, const BenchStream& stream, StepSpec base)
        : options_(o), stream_(stream), base_(std::move(base)) {}

    const LibraryResult* library(double rate, int streams = 1) {
        // Multi-stream runs are keyed by rate alone, so each rate holds one stream count; main
        // always passes cpuStreams.
        auto& runs = streams == 1 ? libraries_ : multi_;
        if (!runs.count(rate)) {
            auto r = tamor::bench::runLibrary(spec(rate, streams), stream_);
            runs[rate] = r;
            if (r) {
                printLibrary(rate, *r);
            }
        }
        // operator[] is safe here because the entry was stored above if it was missing.
        return runs[rate] ? &*runs[rate] : nullptr;
    }
    // A run already made, or null.
    const LibraryResult* find(double rate, int streams) const {
        const auto& runs = streams == 1 ? libraries_ : multi_;
        const auto it = runs.find(rate);
        return it != runs.end() && it->second ? &*it->second : nullptr;
    }
    const CeilingResult* ceiling(double rate) { return plain(rate, false); }
    // The plain loop fed by as many sending threads as the library is (one ordered stream).
    const CeilingResult* sameSender(double rate) { return plain(rate, true); }

    const RelayResult* relay(double rate, Relay kind) {
        // operator[] creates an empty map the first time a relay kind is run.
        auto& runs = relays_[kind];
        if (!runs.count(rate)) {
            auto r = tamor::bench::runRelay(spec(rate, 1), kind);
            runs[rate] = r;
            if (r) {
                printPlainRun(rate, tamor::bench::relayName(kind), *r);
                std::printf(
                    "%lld delivered, %lld dropped at a socket | %s | - | %.2f | - | - | - |\n",
                    static_cast<long long>(r->deliveredDatagrams),
                    static_cast<long long>(r->rcvbufErrors),
                    verdict(rate, r->lossFree(), r->sentMbit, 1, r->seconds).c_str(),
                    r->cpuUsPerDatagram);
                std::fflush(stdout);
            }
        }
        return runs[rate] ? &*runs[rate] : nullptr;
    }
    const RelayResult* findRelay(double rate, Relay kind) const {
        // Looked up with find, not operator[], because this method is const and must not add an
        // entry.
        const auto runs = relays_.find(kind);
        if (runs == relays_.end()) {
            return nullptr;
        }
        const auto it = runs->second.find(rate);
        return it != runs->second.end() && it->second ? &*it->second : nullptr;
    }

    const FloorResult* floor(double rate) {
        if (!floors_.count(rate)) {
            // Uses the same spec as a one-stream library run at this rate, so the floor is
            // measured under the same load.
            auto r = tamor::bench::runFloor(spec(rate, 1), stream_);
            floors_[rate] = r;
            if (r) {
                printPlainRun(rate, "plain loop, latency floor", *r);
                std::printf(
                    "%lld frames timed, %lld datagrams read, %lld dropped at the socket | - | - | "
                    "- | - | %.0f | %.0f |\n",
                    static_cast<long long>(r->timedFrames),
                    static_cast<long long>(r->receivedDatagrams),
                    static_cast<long long>(r->rcvbufErrors), r->latencyMedianUs, r->latencyP99Us);
                std::fflush(stdout);
            }
        }
        return floors_[rate] ? &*floors_[rate] : nullptr;
    }

    const FloorResult* findFloor(double rate) const {
        const auto it = floors_.find(rate);
        return it != floors_.end() && it->second ? &*it->second : nullptr;
    }

    // Bisects refine times between the highest loss-free and the lowest lossy camera rate.
    template <typename Result, typename Run>
    void refine(const std::map<double, std::optional<Result>>& runs, Run&& run) {
        // Each pass recomputes the bounds from the cache, including the rate the previous pass
        // added.
        for (int i = 0; i < options_.refine; ++i) {
            double good = 0;
            double bad = 0;
            for (const auto& [rate, r] : runs) {
                if (r && r->lossFree()) {
                    good = std::max(good, rate);
                }
            }
            for (const auto& [rate, r] : runs) {
                if (r && !r->lossFree() && rate > good && (bad == 0 || rate < bad)) {
                    bad = rate;
                }
            }
            // Geometric midpoint, because the rates rise by ratios: good 800 and bad 1600 give
            // round(sqrt(1,280,000)) = 1131.
            const double mid = std::round(std::sqrt(good * bad));
            // Stops when no rate was loss-free, none was lossy above it, or the bounds are too
            // close for a new whole rate; for example, good 100 and bad 101 round to 100.
            if (good == 0 || bad == 0 || mid <= good || mid >= bad) {
                return;
            }
            run(mid);
        }
    }
    void refineLibrary() {
        refine(libraries_, [this](double rate) { library(rate); });
    }
    void refineCeiling() {
        refine(ceilings_, [this](double rate) { ceiling(rate); });
    }
    void refineSameSender() {
        refine(sameSenders_, [this](double rate) { sameSender(rate); });
    }

    // The highest achieved send rate of a loss-free run, and whether any run lost.
    template <typename Result>
    static std::pair<double, bool> best(const std::map<double, std::optional<Result>>& runs) {
        // Uses the senders' achieved Mbit/s rather than the offered rate, because the cameras can
        // fall short of what was asked.
        double sent = 0;
        bool lossy = false;
        for (const auto& [rate, r] : runs) {
            if (r && r->lossFree()) {
                sent = std::max(sent, r->sentMbit);
            }
            lossy |= r && !r->lossFree();
        }
        return {sent, lossy};
    }
    std::pair<double, bool> bestLibrary() const { return best(libraries_); }
    std::pair<double, bool> bestCeiling() const { return best(ceilings_); }
    std::pair<double, bool> bestSameSender() const { return best(sameSenders_); }
    // The highest rate offered to the plain loop and what the cameras achieved there.
    std::pair<double, double> topCeiling() const {
        // The map is ordered by rate, so the reverse walk finds the highest offered rate with a
        // result.
        for (auto it = ceilings_.rbegin(); it != ceilings_.rend(); ++it) {
            if (it->second) {
                return {it->first, it->second->sentMbit};
            }
        }
        return {0, 0};
    }

    // The camera processes kept to the rate (they send in bursts to catch up when behind).
    bool keptUp(double rate, double sentMbit, int streams = 1) const {
        // At 800 Mbit/s with 5 % loss, the senders must reach 0.9 × 800 × 0.95 = 684 Mbit/s: the
        // offered rate less the loss share, with a 10 % margin.
        return sentMbit >= 0.9 * streams * rate * (1.0 - options_.lossPercent / 100.0);
    }

  private:
    const CeilingResult* plain(double rate, bool sameSender) {
        auto& runs = sameSender ? sameSenders_ : ceilings_;
        if (!runs.count(rate)) {
            StepSpec s = spec(rate, 1);
            if (sameSender) {
                // A same-sender run uses the library camera's thread count, so the plain loop and
                // the library get the same sending pattern.
                s.sendThreads = options_.librarySendThreads;
            }
            auto r = tamor::bench::runCeiling(s);
            runs[rate] = r;
            if (r) {
                printPlainRun(rate, sameSender ? "plain loop, same sender" : "ceiling", *r);
                std::printf("%lld received, %lld dropped at the socket | %s |\n",
                            static_cast<long long>(r->receivedDatagrams),
                            static_cast<long long>(r->rcvbufErrors),
                            verdict(rate, r->lossFree(), r->sentMbit, 1, r->seconds).c_str());
                std::fflush(stdout);
            }
        }
        return runs[rate] ? &*runs[rate] : nullptr;
    }

    StepSpec spec(double rate, int streams) const {
        StepSpec s = base_;
        s.rateMbit = rate;
        s.streams = streams;
        // Frames enough to send for options_.seconds at this rate. If the mean frame were 400,000
        // bits, 800 Mbit/s for 3 s would need 6000 frames; the floor keeps at least tailFrames +
        // 30 frames for short runs.
        s.frames = std::max<int64_t>(s.tailFrames + 30,
                                     static_cast<int64_t>(std::ceil(rate * 1e6 * options_.seconds /
                                                                    stream_.meanFrameBits())));
        return s;
    }

    std::string verdict(double rate, bool lossFree, double sentMbit, int streams,
                        double seconds) const {
        std::string v = lossFree ? "loss-free" : "LOSS";
        // Flags a run whose senders fell behind, or that sent for less than minSeconds, so that
        // its verdict is not read at face value.
        if (!keptUp(rate, sentMbit, streams)) {
            v += " (senders behind the rate)";
        }
        if (seconds < base_.minSeconds) {
            v += " (under " + std::to_string(static_cast<int>(base_.minSeconds)) + " s)";
        }
        return v;
    }

    // The columns of a plain loop's row up to its frames column.
    static void printPlainRun(double rate, const char* receiver, const PlainReceived& r) {
        // Packets per second are derived as sentDatagrams / seconds.
        std::printf("| %.0f | %s | 1 | %.2f | %.0f | %.0f | %lld | ", rate, receiver, r.seconds,
                    r.sentMbit, static_cast<double>(r.sentDatagrams) / r.seconds,
                    static_cast<long long>(r.sentDatagrams));
    }

    void printLibrary(double rate, const LibraryResult& r) const {
        std::printf(
            "| %.0f | library | %d | %.2f | %.0f | %.0f | %lld | %lld/%lld exact, %lld lost by "
            "library, %lld mismatched, %lld with loss record, %lld dropped at the socket | %s | "
            "%.0f | %.2f | %.1f | %.0f | %.0f |\n",
            rate, r.streams, r.seconds, r.sentMbit,
            static_cast<double>(r.sentDatagrams) / r.seconds,
            static_cast<long long>(r.sentDatagrams), static_cast<long long>(r.exact),
            static_cast<long long>(r.judged), static_cast<long long>(r.libraryLost),
            static_cast<long long>(r.mismatches), static_cast<long long>(r.lossRecords),
            static_cast<long long>(r.rcvbufErrors),
            verdict(rate, r.lossFree(), r.sentMbit, r.streams, r.seconds).c_str(),
            r.exactPacketsPerSecond, r.cpuUsPerDatagram, r.peakRssMiB, r.latencyMedianUs,
            r.latencyP99Us);
        // Per datagram, by thread: wake-ups (voluntary context switches), preemptions, moves to
        // another CPU and CPU time.
        const double n = static_cast<double>(std::max<int64_t>(1, r.reachedDatagrams));
        // Divides by reachedDatagrams, which is at least 1, so a run where nothing reached the
        // sockets does not divide by zero.
        for (const auto& [name, c] : r.threads) {
            std::printf(
                "|   | thread %s (%d): %.4f wake-ups, %.4f preemptions, %.4f migrations, %.3f "
                "CPU us per datagram |\n",
                name.c_str(), c.threads, static_cast<double>(c.voluntary) / n,
                static_cast<double>(c.nonvoluntary) / n, static_cast<double>(c.migrations) / n,
                c.cpuSeconds * 1e6 / n);
        }
        // These counts appear only when one is nonzero, so clean runs keep a single row per
        // thread.
        if (r.duplicates != 0 || r.unexpected != 0 || r.sendFailures != 0) {
            std::printf(
                "|   | (%lld duplicate and %lld unexpected deliveries, %lld failed sends) |\n",
                static_cast<long long>(r.duplicates), static_cast<long long>(r.unexpected),
                static_cast<long long>(r.sendFailures));
        }
        std::fflush(stdout);
    }

    const Options& options_;
    const BenchStream& stream_;
    StepSpec base_;
    // One-stream library runs, the ones the sweep, the refinement and the comparison read.
    std::map<double, std::optional<LibraryResult>> libraries_;
    // Library runs with several streams at the CPU rates.
    std::map<double, std::optional<LibraryResult>> multi_;
    std::map<double, std::optional<CeilingResult>> ceilings_;
    // Plain-loop runs fed by the library camera's number of sending threads.
    std::map<double, std::optional<CeilingResult>> sameSenders_;
    std::map<Relay, std::map<double, std::optional<RelayResult>>> relays_;
    std::map<double, std::optional<FloorResult>> floors_;
};

// A plain loop's rising rates: it ends at its first loss or when its senders fell behind twice.
struct PlainSweep {
    // Counts the lossy runs seen; one ends the sweep.
    int lossy = 0;
    // Counts the runs whose senders fell behind the rate; two end the sweep.
    int behind = 0;

    bool done() const { return lossy > 0 || behind >= 2; }
    // Counts the run at rate when it was made (done() before); false when it failed.
    bool step(const Sweep& sweep, double rate, const CeilingResult* run) {
        // A failed run is not counted; the caller marks the whole benchmark failed.
        if (run == nullptr) {
            return false;
        }
        lossy += !run->lossFree() ? 1 : 0;
        behind += !sweep.keptUp(rate, run->sentMbit) ? 1 : 0;
        return true;
    }
};

// With relays off, this returns an empty list without printing; otherwise each relay that is not
// installed is reported once and left out.
std::vector<Relay> comparedRelays(const Options& o) {
    std::vector<Relay> out;
    for (const Relay relay : {Relay::kSrt, Relay::kGStreamer}) {
        if (!o.relays) {
            continue;
        }
        if (tamor::bench::relayInstalled(relay)) {
            out.push_back(relay);
        } else {
            std::printf("# not installed, not compared: %s\n", tamor::bench::relayName(relay));
        }
    }
    return out;
}

// Short key used in the summary line names.
const char* relayKey(Relay relay) {
    return relay == Relay::kSrt ? "srt" : "gst";
}

// Per CPU rate: the library's CPU per datagram against the other receivers' in the same run,
// and its p99 callback latency against the plain thread's (the floor).
void printComparison(const Options& o, const Sweep& sweep, const std::vector<Relay>& relays) {
    std::printf(
        "\n| rate Mbit/s | library CPU us/datagram | SRT | library / SRT | GStreamer | library / "
        "GStreamer | library p99 us | floor p99 us | p99 over the floor us |\n"
        "|---|---|---|---|---|---|---|---|---|\n");
    // Formats one number into a table cell; 32 bytes suit the short formats used here.
    const auto cell = [](double v, const char* format) {
        char text[32];
        std::snprintf(text, sizeof text, format, v);
        return std::string(text);
    };
    for (double rate : o.cpuRates) {
        // Reads only cached runs, so printing starts no new measurements.
        const LibraryResult* r = sweep.find(rate, 1);
        const FloorResult* f = sweep.findFloor(rate);
        std::string row = "| " + cell(rate, "%.0f") + " | " +
                          (r != nullptr ? cell(r->cpuUsPerDatagram, "%.2f") : "-");
        for (const Relay relay : {Relay::kSrt, Relay::kGStreamer}) {
            const bool compared = std::find(relays.begin(), relays.end(), relay) != relays.end();
            const RelayResult* c = compared ? sweep.findRelay(rate, relay) : nullptr;
            if (c == nullptr) {
                // Tells a relay that was compared but failed apart from one never compared.
                row += compared ? " | failed | - " : " | not compared | - ";
                continue;
            }
            // The ratio is printed only when both CPU figures exist and the relay's is positive,
            // so it never divides by zero.
            row += " | " + cell(c->cpuUsPerDatagram, "%.2f") +
                   (c->lossFree() ? "" : " (not loss-free)") + " | " +
                   (r != nullptr && c->cpuUsPerDatagram > 0
                        ? cell(r->cpuUsPerDatagram / c->cpuUsPerDatagram, "%.2f")
                        : "-");
        }
        // The last cell is the library's p99 less the floor's, in microseconds, the latency the
        // library adds above the machine.
        row +=
            " | " + (r != nullptr ? cell(r->latencyP99Us, "%.0f") : "-") + " | " +
            (f != nullptr ? cell(f->latencyP99Us, "%.0f") : "-") + " | " +
            (r != nullptr && f != nullptr ? cell(r->latencyP99Us - f->latencyP99Us, "%.0f") : "-") +
            " |";
        std::printf("%s\n", row.c_str());
    }
    std::printf("\n");
}

// The sparse lossy stream, clear and authenticated: per loss pattern the library's latency from
// the completing datagram's send to the data callback, beside the floor's (one plain thread).
bool runSparse(const Options& o, uint16_t port) {
    std::printf(
        "\n# sparse lossy stream: frames of 19 datagrams (FEC 8+2 and 7+2, Reed-Solomon parity), "
        "datagrams 2 ms apart, a frame every %.0f ms, %d frames per pattern (the first not "
        "judged); latency from the send of the completing datagram to the data callback (the "
        "floor: to its read by one plain thread)\n"
        "| datagrams lost of 0..18 | protection | frames judged | exact | wrong or missing | "
        "median us | max us | floor median us | floor max us |\n"
        "|---|---|---|---|---|---|---|---|---|\n",
        o.sparseIntervalMs, o.sparseFrames);
    std::fflush(stdout);
    // The SparseSpec is reused across every pattern, and authenticated is reset before each
    // library run.
    tamor::bench::SparseSpec spec;
    spec.port = port;
    spec.frames = o.sparseFrames;
    spec.frameIntervalNs = static_cast<int64_t>(o.sparseIntervalMs * 1e6);
    bool ok = true;
    std::vector<std::string> summary;
    for (const tamor::bench::SparsePattern& pattern : tamor::bench::sparsePatterns()) {
        // One floor run per pattern serves both the clear and the authenticated rows.
        const auto floor = tamor::bench::runSparseFloor(spec, pattern);
        ok = ok && floor.has_value();
        for (const bool authenticated : {false, true}) {
            spec.authenticated = authenticated;
            const auto r = tamor::bench::runSparseLibrary(spec, pattern);
            // A missing floor also drops that pattern's library rows, because their floor columns
            // could not be filled.
            if (!r || !floor) {
                ok = false;
                continue;
            }
            const char* protection = authenticated ? "auth" : "clear";
            std::printf("| %s | %s | %lld | %lld | %lld | %.0f | %.0f | %.0f | %.0f |\n",
                        pattern.name.c_str(), authenticated ? "AES-CTR + HMAC" : "clear",
                        static_cast<long long>(r->judged), static_cast<long long>(r->exact),
                        static_cast<long long>(r->wrong + r->missed), r->medianUs, r->maxUs,
                        floor->medianUs, floor->maxUs);
            std::fflush(stdout);
            char line[256];
            std::snprintf(line, sizeof line,
                          "summary sparse_%s_%s_p50_us %.0f\nsummary sparse_%s_%s_max_us %.0f\n"
                          "summary sparse_%s_%s_not_exact %lld\n",
                          protection, pattern.key.c_str(), r->medianUs, protection,
                          pattern.key.c_str(), r->maxUs, protection, pattern.key.c_str(),
                          static_cast<long long>(r->wrong + r->missed));
            // Summary lines are collected and printed after the table, so the table stays in one
            // piece.
            summary.emplace_back(line);
        }
        if (floor) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "summary sparse_floor_%s_p50_us %.0f\nsummary sparse_floor_%s_max_us "
                          "%.0f\n",
                          pattern.key.c_str(), floor->medianUs, pattern.key.c_str(), floor->maxUs);
            summary.emplace_back(line);
        }
    }
    std::printf("\n");
    for (const std::string& line : summary) {
        std::printf("%s", line.c_str());
    }
    std::fflush(stdout);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Usage errors exit with 2, set apart from run failures, which exit with 1.
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: bench_e2e [--rates 50,100,...] [--ceiling-from MBIT] [--cpu-rates "
                     "200,800,1600] [--cpu-streams N] [--seconds S] [--loss PERCENT] [--ring-mib "
                     "M] [--send-threads N] [--library-send-threads N] [--refine N] [--seed S] "
                     "[--clear 0|1] [--relays 0|1] [--sparse-frames N] [--sparse-interval-ms "
                     "MS] [--sparse-only 0|1]\n");
        return 2;
    }
    // The sweep depends on ascending rates: it stops at the first losses and bisects between
    // neighbouring rates.
    std::sort(o.rates.begin(), o.rates.end());
    const BenchStream stream(o.seed, !o.clear);
    StepSpec base;
    base.lossRate = o.lossPercent / 100.0;
    base.seed = o.seed;
    base.clear = o.clear;
    base.ringMiB = o.ringMiB;
    base.sendThreads = o.sendThreads;
    base.librarySendThreads = o.librarySendThreads;
    // Capped at 3 s, with a 1 % margin, so a run of the full length is not flagged for small
    // timing differences.
    base.minSeconds = std::min(3.0, o.seconds) * 0.99;
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    // At least one port, for one-stream runs, and one per stream for the multi-stream runs; each
    // is distinct from those already chosen.
    for (int k = 0; k < std::max(1, o.cpuStreams); ++k) {
        base.ports.push_back(freePort(random, base.ports));
    }
    // Three relay ports, each distinct from the camera ports and from the others.
    for (int k = 0; k < 3; ++k) {
        std::vector<uint16_t> taken = base.ports;
        taken.insert(taken.end(), base.relayPorts.begin(), base.relayPorts.end());
        base.relayPorts.push_back(freePort(random, taken));
    }
    base.senderProgram = tamor::bench::siblingProgram("e2e_sender");
    std::error_code ec;
    base.workDir = std::filesystem::temp_directory_path(ec).string();
    // A 0 port means freePort gave up; ec reports a failed lookup of the temporary folder.
    if (std::find(base.ports.begin(), base.ports.end(), 0) != base.ports.end() ||
        std::find(base.relayPorts.begin(), base.relayPorts.end(), 0) != base.relayPorts.end() ||
        ec) {
        std::fprintf(stderr, "bench_e2e: no free port or temporary folder\n");
        return 1;
    }
    // The library must be initialised before any run; every return after this point calls
    // Tamor_finalizeLib.
    if (const int32_t rc = Tamor_initializeLib(); rc != 0) {
        std::fprintf(stderr, "bench_e2e: Tamor_initializeLib failed: %d\n", rc);
        return 1;
    }
    std::printf("# library loaded: %s\n", tamor::bench::loadedLibraries().c_str());
    if (o.sparseFrames > 0) {
        // The sparse stream uses the first camera port; it ends the program here when it is the
        // only test or when it failed.
        const bool sparseOk = runSparse(o, base.ports.front());
        if (o.sparseOnly || !sparseOk) {
            Tamor_finalizeLib();
            return sparseOk ? 0 : 1;
        }
    }
    std::printf(
        "# video 1920x1080, IDR every %lld frames, FEC %d+%d, %s, %.1f %% random loss, %d-byte "
        "datagrams, %.1f s per run; sending threads per camera process: %d to the plain loop, %d "
        "to the library (one ordered stream); loss-free: every "
        "frame byte-exact or with its exact loss record, nothing dropped at the socket, p99 "
        "callback latency under %.0f ms, at least %.1f s of sending\n",
        static_cast<long long>(BenchStream::kGop), BenchStream::kFecMedia, BenchStream::kFecParity,
        o.clear ? "in the clear" : "AES-CTR + HMAC", o.lossPercent, BenchStream::kDatagramBytes,
        o.seconds, o.sendThreads, o.librarySendThreads, base.maxP99Us / 1000, base.minSeconds);
    std::printf(
        "# CPU us/datagram: CPU time of all threads of the host process but its main thread (the "
        "library's threads; the host's byte check runs in the library's callback and is "
        "included) per datagram that reached the library's sockets (sent less dropped at the "
        "socket)\n");
    std::printf(
        "| rate Mbit/s per stream | receiver | streams | s | senders' Mbit/s | senders' pkts/s | "
        "datagrams sent | frames | verdict | exact pkts/s | CPU us/datagram | peak RSS MiB | "
        "latency p50 us | p99 us |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    Sweep sweep(o, stream, base);
    // Rising rates: the library until it lost data at two rates (a latency spike alone does not
    // end it); from ceilingFrom the plain loop, fed by several sending threads (the ceiling) and
    // by the library's (the same sender), each until it lost once or its senders fell behind
    // the rate twice.
    const std::vector<Relay> relays = comparedRelays(o);
    // Counts the rates where the library lost data; the library stops after two.
    int libraryLossy = 0;
    PlainSweep ceiling;
    PlainSweep same;
    bool failed = false;
    for (double rate : o.rates) {
        // At each rate the plain loops run before the library.
        if (rate >= o.ceilingFrom) {
            failed |= !ceiling.step(sweep, rate, sweep.ceiling(rate));
            failed |= !same.step(sweep, rate, sweep.sameSender(rate));
        }
        if (libraryLossy < 2) {
            const LibraryResult* l = sweep.library(rate);
            failed |= l == nullptr;
            // lostData decides when the library's sweep stops, while the printed verdict uses
            // lossFree.
            libraryLossy += l != nullptr && l->lostData() ? 1 : 0;
        }
        // The sweep ends at the first failed run, or once all three receivers have reached their
        // stop conditions.
        if (failed || (libraryLossy >= 2 && ceiling.done() && same.done())) {
            break;
        }
    }
    // Refinement and the CPU runs happen only if the sweep had no failure; at each CPU rate the
    // cache reuses a library run that the sweep already made.
    if (!failed) {
        sweep.refineLibrary();
        sweep.refineCeiling();
        sweep.refineSameSender();
        for (double rate : o.cpuRates) {
            sweep.library(rate);
            // Floor and relay runs that fail mark the benchmark as failed.
            failed |= sweep.floor(rate) == nullptr;
            for (const Relay relay : relays) {
                failed |= sweep.relay(rate, relay) == nullptr;
            }
            if (o.cpuStreams > 1) {
                sweep.library(rate, o.cpuStreams);
            }
        }
    }
    const auto [libSent, libLossy] = sweep.bestLibrary();
    const auto [ceilSent, ceilLossy] = sweep.bestCeiling();
    const auto [sameSent, sameLossy] = sweep.bestSameSender();
    std::printf(
        "\nhighest loss-free rate of one stream (senders' achieved Mbit/s): library %.0f%s, "
        "ceiling %.0f, plain loop with the library's sending thread(s) %.0f%s\n",
        libSent, libLossy ? "" : " (never lost)", ceilSent, sameSent,
        sameLossy ? "" : " (never lost: its sender's limit)");
    // If the plain loop never lost, its best rate was limited by the senders, and the note prints
    // the highest rate offered and what was achieved there.
    if (!ceilLossy) {
        const auto [offered, achieved] = sweep.topCeiling();
        std::printf(
            "NOTE: the senders could not saturate the plain receive loop (at %.0f Mbit/s "
            "offered they sent %.0f Mbit/s and it lost nothing): the ceiling is a lower "
            "bound and the ratio an upper bound\n",
            offered, achieved);
    }
    // A ratio is 0 when its denominator never had a loss-free run.
    const double ratio = ceilSent > 0 ? libSent / ceilSent : 0;
    const double sameRatio = sameSent > 0 ? libSent / sameSent : 0;
    std::printf("ratio library / ceiling: %.2f; same-sender ratio (library / plain loop): %.2f\n",
                ratio, sameRatio);
    printComparison(o, sweep, relays);
    std::printf(
        "summary ratio %.3f\nsummary library_best_mbit %.0f\nsummary ceiling_best_mbit %.0f\n"
        "summary ceiling_saturated %d\nsummary same_sender_ratio %.3f\n"
        "summary same_sender_best_mbit %.0f\n",
        ratio, libSent, ceilSent, ceilLossy ? 1 : 0, sameRatio, sameSent);
    // Prints machine-readable summary lines per CPU rate, each only for runs that exist.
    for (double rate : o.cpuRates) {
        const LibraryResult* r = sweep.find(rate, 1);
        const FloorResult* f = sweep.findFloor(rate);
        if (r != nullptr) {
            std::printf("summary cpu_us_per_datagram_%.0f %.2f\n", rate, r->cpuUsPerDatagram);
            // Same per-datagram division as in printLibrary, at least 1.
            const double n = static_cast<double>(std::max<int64_t>(1, r->reachedDatagrams));
            int64_t wakeups = 0;
            for (const auto& [name, c] : r->threads) {
                wakeups += c.voluntary;
                std::printf("summary wakeups_per_datagram_%.0f_%s %.4f\n", rate, name.c_str(),
                            static_cast<double>(c.voluntary) / n);
                std::printf("summary preemptions_per_datagram_%.0f_%s %.4f\n", rate, name.c_str(),
                            static_cast<double>(c.nonvoluntary) / n);
                std::printf("summary migrations_per_datagram_%.0f_%s %.4f\n", rate, name.c_str(),
                            static_cast<double>(c.migrations) / n);
                std::printf("summary thread_cpu_us_per_datagram_%.0f_%s %.3f\n", rate, name.c_str(),
                            c.cpuSeconds * 1e6 / n);
            }
            std::printf("summary wakeups_per_datagram_%.0f %.4f\n", rate,
                        static_cast<double>(wakeups) / n);
            std::printf("summary latency_p50_us_%.0f %.0f\nsummary latency_p99_us_%.0f %.0f\n",
                        rate, r->latencyMedianUs, rate, r->latencyP99Us);
        }
        if (f != nullptr) {
            std::printf(
                "summary floor_latency_p50_us_%.0f %.0f\nsummary floor_latency_p99_us_%.0f %.0f\n",
                rate, f->latencyMedianUs, rate, f->latencyP99Us);
        }
        if (r != nullptr && f != nullptr) {
            std::printf("summary latency_p99_over_floor_us_%.0f %.0f\n", rate,
                        r->latencyP99Us - f->latencyP99Us);
        }
        for (const Relay relay : relays) {
            if (const RelayResult* c = sweep.findRelay(rate, relay); c != nullptr) {
                const char* key = relayKey(relay);
                std::printf("summary %s_cpu_us_per_datagram_%.0f %.2f\n", key, rate,
                            c->cpuUsPerDatagram);
                if (r != nullptr && c->cpuUsPerDatagram > 0) {
                    std::printf("summary cpu_ratio_to_%s_%.0f %.3f\n", key, rate,
                                r->cpuUsPerDatagram / c->cpuUsPerDatagram);
                }
            }
        }
        // Printed only when multi-stream runs were made and the run at this rate succeeded.
        if (const LibraryResult* m = o.cpuStreams > 1 ? sweep.find(rate, o.cpuStreams) : nullptr;
            m != nullptr) {
            std::printf("summary cpu_us_per_datagram_%.0f_x%d %.2f\n", rate, o.cpuStreams,
                        m->cpuUsPerDatagram);
        }
    }
    // Exits with 1 if any run failed, otherwise with 0.
    Tamor_finalizeLib();
    return failed ? 1 : 0;
}
