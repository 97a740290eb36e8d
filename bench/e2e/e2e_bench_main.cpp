// End-to-end receiver benchmark on loopback. A camera process (e2e_sender) sends one protected
// video stream (FEC 10 + 2, AES-CTR, HMAC tags, random loss) at rising rates; at each rate it
// goes once to a plain recvmmsg loop (the ceiling) and once to the library through the public C
// interface, whose callback checks every frame byte for byte. Prints one table row per run and
// a summary.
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
#include "bench/e2e/sender_process.h"
#include "rxlib/include/tamor/tamor_api.h"

namespace {

using tamor::bench::BenchStream;
using tamor::bench::CeilingResult;
using tamor::bench::LibraryResult;
using tamor::bench::StepSpec;

struct Options {
    std::vector<double> rates{25, 50, 100, 200, 400, 800, 1600, 3200, 6400};
    double seconds = 3;
    double lossPercent = 5;
    double maxMiB = 400;  // the camera seals the whole run ahead
    int refine = 2;       // bisection steps between the last loss-free and the first lossy rate
    unsigned seed = 1;
    int port = 0;
    bool clear = false;
};

bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view key = argv[i];
        const char* v = argv[i + 1];
        if (key == "--rates") {
            o->rates.clear();
            std::stringstream list(v);
            for (std::string item; std::getline(list, item, ',');) {
                o->rates.push_back(std::atof(item.c_str()));
            }
        } else if (key == "--seconds") {
            o->seconds = std::atof(v);
        } else if (key == "--loss") {
            o->lossPercent = std::atof(v);
        } else if (key == "--max-mib") {
            o->maxMiB = std::atof(v);
        } else if (key == "--refine") {
            o->refine = std::atoi(v);
        } else if (key == "--seed") {
            o->seed = static_cast<unsigned>(std::atol(v));
        } else if (key == "--clear") {
            o->clear = std::atoi(v) != 0;
        } else if (key == "--port") {
            o->port = std::atoi(v);
        } else {
            return false;
        }
    }
    const bool ratesOk = !o->rates.empty() && std::all_of(o->rates.begin(), o->rates.end(),
                                                          [](double r) { return r > 0; });
    return argc % 2 == 1 && ratesOk && o->seconds > 0 && o->lossPercent >= 0 &&
           o->lossPercent < 100 && o->maxMiB > 0 && o->refine >= 0 &&
           (o->port == 0 || (o->port >= 49152 && o->port < 65536));
}

// A free UDP port in the range the library accepts (49152 and up).
int freePort() {
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = 49152 + static_cast<int>(random() % 16384);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (ok) {
            return port;
        }
    }
    return 0;
}

class Sweep {
  public:
    Sweep(const Options& o, const BenchStream& stream, StepSpec base)
        : options_(o), stream_(stream), base_(std::move(base)) {}

    const LibraryResult* library(double rate) {
        if (!libraries_.count(rate)) {
            auto r = tamor::bench::runLibrary(spec(rate), stream_);
            libraries_[rate] = r;
            if (r) {
                printLibrary(rate, *r);
            }
        }
        return libraries_[rate] ? &*libraries_[rate] : nullptr;
    }
    const CeilingResult* ceiling(double rate) {
        if (!ceilings_.count(rate)) {
            auto r = tamor::bench::runCeiling(spec(rate));
            ceilings_[rate] = r;
            if (r) {
                std::printf("| %.0f | ceiling | %.2f | %.0f | %lld | %.0f | %lld received | %s |\n",
                            rate, r->seconds, r->sentMbit, static_cast<long long>(r->sentDatagrams),
                            static_cast<double>(r->sentDatagrams) / r->seconds,
                            static_cast<long long>(r->receivedDatagrams),
                            verdict(rate, r->lossFree(), r->sentMbit).c_str());
                std::fflush(stdout);
            }
        }
        return ceilings_[rate] ? &*ceilings_[rate] : nullptr;
    }

    // Bisects refine times between the highest loss-free and the lowest lossy camera rate of
    // the library runs so far.
    void refineLibrary() {
        for (int i = 0; i < options_.refine; ++i) {
            double good = 0;
            double bad = 0;
            for (const auto& [rate, r] : libraries_) {
                if (r && r->lossFree()) {
                    good = std::max(good, rate);
                }
            }
            for (const auto& [rate, r] : libraries_) {
                if (r && !r->lossFree() && rate > good && (bad == 0 || rate < bad)) {
                    bad = rate;
                }
            }
            const double mid = std::round(std::sqrt(good * bad));
            if (good == 0 || bad == 0 || mid <= good || mid >= bad) {
                return;
            }
            library(mid);
        }
    }

    // The highest sent rate of a loss-free run, and whether any run of that receiver lost.
    template <typename Result>
    static std::pair<double, bool> best(const std::map<double, std::optional<Result>>& runs) {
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

    // The camera process kept to the rate (it sends in bursts to catch up when it falls behind).
    bool keptUp(double rate, double sentMbit) const {
        return sentMbit >= 0.9 * rate * (1.0 - options_.lossPercent / 100.0);
    }

  private:
    StepSpec spec(double rate) const {
        StepSpec s = base_;
        s.rateMbit = rate;
        const double bits = std::min(rate * 1e6 * options_.seconds, options_.maxMiB * 8388608.0);
        s.frames = std::max<int64_t>(s.tailFrames + 30,
                                     static_cast<int64_t>(bits / stream_.meanFrameBits()));
        return s;
    }

    std::string verdict(double rate, bool lossFree, double sentMbit) const {
        return std::string(lossFree ? "loss-free" : "LOSS") +
               (keptUp(rate, sentMbit) ? "" : " (camera behind its rate)");
    }

    void printLibrary(double rate, const LibraryResult& r) const {
        std::printf(
            "| %.0f | library | %.2f | %.0f | %lld | %.0f | %lld/%lld exact, %lld lost by library, "
            "%lld "
            "mismatched, %lld with loss record | %s | %.0f | %.1f | %.2f | %.1f | %.0f | %.0f |\n",
            rate, r.seconds, r.sentMbit, static_cast<long long>(r.sentDatagrams),
            static_cast<double>(r.sentDatagrams) / r.seconds, static_cast<long long>(r.exact),
            static_cast<long long>(r.judged), static_cast<long long>(r.libraryLost),
            static_cast<long long>(r.mismatches), static_cast<long long>(r.lossRecords),
            verdict(rate, r.lossFree(), r.sentMbit).c_str(), r.exactPacketsPerSecond,
            r.exactMbitPerSecond, r.cpuSecondsPerGbit, r.peakRssMiB, r.latencyMedianUs,
            r.latencyP99Us);
        if (r.duplicates != 0 || r.unexpected != 0) {
            std::printf("|   | (%lld duplicate and %lld unexpected deliveries) |\n",
                        static_cast<long long>(r.duplicates), static_cast<long long>(r.unexpected));
        }
        std::fflush(stdout);
    }

    const Options& options_;
    const BenchStream& stream_;
    StepSpec base_;
    std::map<double, std::optional<LibraryResult>> libraries_;
    std::map<double, std::optional<CeilingResult>> ceilings_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: bench_e2e [--rates 25,50,...] [--seconds S] [--loss PERCENT] "
                     "[--max-mib M] [--refine N] [--seed S] [--port 49152..65535] [--clear 0|1]\n");
        return 2;
    }
    std::sort(o.rates.begin(), o.rates.end());
    const BenchStream stream(o.seed, !o.clear);
    StepSpec base;
    base.lossRate = o.lossPercent / 100.0;
    base.seed = o.seed;
    base.clear = o.clear;
    base.port = static_cast<uint16_t>(o.port != 0 ? o.port : freePort());
    base.senderProgram = tamor::bench::siblingProgram("e2e_sender");
    std::error_code ec;
    base.workDir = std::filesystem::temp_directory_path(ec).string();
    if (base.port == 0 || ec) {
        std::fprintf(stderr, "bench_e2e: no free port or temporary folder\n");
        return 1;
    }
    if (const int32_t rc = Tamor_initializeLib(); rc != 0) {
        std::fprintf(stderr, "bench_e2e: Tamor_initializeLib failed: %d\n", rc);
        return 1;
    }
    std::printf(
        "# video 1920x1080, IDR every %lld frames, FEC %d+%d, %s, %.1f %% "
        "random loss, %zu-byte datagrams, port %d, %.1f s per run\n",
        static_cast<long long>(BenchStream::kGop), BenchStream::kFecMedia, BenchStream::kFecParity,
        o.clear ? "in the clear" : "AES-CTR + HMAC", o.lossPercent,
        size_t{BenchStream::kDatagramBytes}, base.port, o.seconds);
    std::printf(
        "| rate Mbit/s | receiver | s | sent Mbit/s | datagrams sent | sent/s | frames | verdict | "
        "exact "
        "pkts/s | exact Mbit/s | CPU s/Gbit | peak RSS MiB | latency p50 us | p99 us |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    Sweep sweep(o, stream, base);
    // Rising rates until the library lost at two rates or the camera process could not keep
    // to the rate in either run.
    int libraryLossy = 0;
    bool failed = false;
    for (double rate : o.rates) {
        const CeilingResult* c = sweep.ceiling(rate);
        const LibraryResult* l = sweep.library(rate);
        failed = c == nullptr || l == nullptr;
        libraryLossy += l != nullptr && !l->lossFree() ? 1 : 0;
        if (failed || libraryLossy >= 2 ||
            (!sweep.keptUp(rate, c->sentMbit) && !sweep.keptUp(rate, l->sentMbit))) {
            break;
        }
    }
    if (!failed) {
        sweep.refineLibrary();
    }
    const auto [libSent, libLossy] = sweep.bestLibrary();
    const auto [ceilSent, ceilLossy] = sweep.bestCeiling();
    std::printf("\nhighest loss-free sent rate: library %.0f Mbit/s%s, ceiling %.0f Mbit/s%s",
                libSent, libLossy ? "" : " (never lost)", ceilSent,
                ceilLossy ? ""
                          : " (never lost: this is the most the camera process sent, a lower "
                            "bound)");
    if (ceilSent > 0) {
        std::printf("; ratio %.2f (target >= 0.8)", libSent / ceilSent);
    }
    std::printf("\n");
    if (const LibraryResult* at200 = sweep.library(200); at200 != nullptr) {
        std::printf("median callback latency at 200 Mbit/s: %.0f us (target < 1000 us)\n",
                    at200->latencyMedianUs);
    }
    Tamor_finalizeLib();
    return failed ? 1 : 0;
}
