/*
 * Runs the camera side as separate sender processes. runSenders starts one per port, waits until
 * each one is sending, calls the caller's callback, and then reads and deletes each sender's
 * manifest file. sendersEnded, drain and rcvbufErrors serve that callback or its caller: they wait
 * for the processes to exit, wait for a receive counter to settle, and read the kernel's UDP
 * receive-buffer drop count.
 */
#include "bench/e2e/camera_runs.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tamor::bench {

using namespace std::chrono_literals;

namespace {

// Camera k sends from 127.0.0.(k+1): the library tells unicast streams apart by the camera's
// address.
std::vector<std::string> senderArgs(const StepSpec& spec, uint16_t port, size_t k, bool reuse,
                                    const std::string& manifest) {
    // With reuse the sender uses spec.sendThreads, and otherwise spec.librarySendThreads.
    return {"--port",         std::to_string(port),
            "--from",         "127.0.0." + std::to_string(k + 1),
            "--rate",         std::to_string(spec.rateMbit),
            "--frames",       std::to_string(spec.frames),
            "--tail",         std::to_string(spec.tailFrames),
            "--seed",         std::to_string(spec.seed),
            "--loss",         std::to_string(spec.lossRate),
            "--threads",      std::to_string(spec.sealThreads),
            "--send-threads", std::to_string(reuse ? spec.sendThreads : spec.librarySendThreads),
            "--ring-mib",     std::to_string(spec.ringMiB),
            "--reuse",        reuse ? "1" : "0",
            "--clear",        spec.clear ? "1" : "0",
            "--manifest",     manifest};
}

}  // namespace

// Every sender is started before any is waited on. The manifest path carries both what and the
// port, so runs with different names or ports do not share a file.
std::optional<std::vector<SenderManifest>> runSenders(
    const StepSpec& spec, const std::vector<uint16_t>& ports, bool reuse, const char* what,
    const std::function<void(Senders&)>& whileSending) {
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<SenderProcess>> senders;
    for (size_t k = 0; k < ports.size(); ++k) {
        paths.push_back(spec.workDir + "/manifest-" + what + "-" + std::to_string(ports[k]) +
                        ".txt");
        senders.push_back(std::make_unique<SenderProcess>());
        if (!senders.back()->start(spec.senderProgram,
                                   senderArgs(spec, ports[k], k, reuse, paths.back()))) {
            return std::nullopt;
        }
    }
    for (auto& sender : senders) {
        if (!sender->waitSending(180s)) {
            std::fprintf(stderr, "bench_e2e: a sender never started sending\n");
            return std::nullopt;
        }
    }
    // The manifests are read only after whileSending returns, so a manifest not yet written by
    // then fails the run.
    whileSending(senders);
    std::vector<SenderManifest> manifests(ports.size());
    for (size_t k = 0; k < ports.size(); ++k) {
        if (!manifests[k].read(paths[k])) {
            std::fprintf(stderr, "bench_e2e: no manifest from a sender (%s)\n", paths[k].c_str());
            return std::nullopt;
        }
        ::unlink(paths[k].c_str());
    }
    return manifests;
}

// Waits for every sender even after one has failed, giving each the full timeout in turn, so the
// worst case is the number of senders times seconds.
bool sendersEnded(Senders& senders, double seconds) {
    bool ok = true;
    for (auto& sender : senders) {
        const int status =
            sender->wait(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
        if (status != 0) {
            std::fprintf(stderr, "bench_e2e: a sender failed (%d)\n", status);
            ok = false;
        }
    }
    return ok;
}

// Returns as soon as the count reaches target, 10 s have passed, or the count has stayed unchanged
// for quiet. For example, with quiet at 200 ms and the count stuck at 990 of 1000, it returns
// about 200 ms after the last change.
void drain(const std::function<int64_t()>& count, int64_t target, std::chrono::milliseconds quiet) {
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

// /proc/net/snmp alternates a header line of names with a line of values. The first pair starting
// with "Udp:" supplies RcvbufErrors. The counter is system-wide and cumulative, and a missing file
// or field reads as 0.
int64_t rcvbufErrors() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names;
    std::string values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        // rfind with a position of 0 is a prefix test. The loop reads lines two at a time and
        // relies on the header and value lines alternating.
        if (names.rfind("Udp:", 0) != 0) {
            continue;
        }
        std::istringstream n(names);
        std::istringstream v(values);
        std::string name;
        std::string value;
        while (n >> name && v >> value) {
            if (name == "RcvbufErrors") {
                return std::atoll(value.c_str());
            }
        }
    }
    return 0;
}

}  // namespace tamor::bench
