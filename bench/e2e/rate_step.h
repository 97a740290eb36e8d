#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/e2e/bench_stream.h"

namespace tamor::bench {

// One stream rate, sent by camera processes either to the library (one stream container and one
// camera per port) or to a plain recvmmsg loop on one socket (the ceiling).
struct StepSpec {
    double rateMbit = 0;     // camera rate per stream, lost datagrams included
    int64_t frames = 0;      // per stream
    int64_t tailFrames = 8;  // sent without loss at the end, not judged
    double lossRate = 0.05;
    uint32_t seed = 1;
    std::vector<uint16_t> ports;  // the library uses the first `streams`, the ceiling the first
    // The comparison receivers' (see relay_receiver.h): camera to relay, relay to receiver, FEC.
    std::vector<uint16_t> relayPorts;
    int streams = 1;
    int sealThreads = 4;  // per camera process
    int sendThreads = 4;  // per camera process of the ceiling
    // Per camera process of the library: more than one interleaves frames on the wire, which no
    // camera does.
    int librarySendThreads = 1;
    double ringMiB = 768;      // sealed frames held ahead per camera process
    bool clear = false;        // no cipher, no tags
    double minSeconds = 3;     // a loss-free run lasts at least this long
    double maxP99Us = 50'000;  // and keeps its callback latency below this
    std::string senderProgram;
    std::string workDir;  // for the senders' manifests
};

// What the library's threads of one name did during a run.
struct ThreadCounts {
    int threads = 0;
    double cpuSeconds = 0;
    int64_t voluntary = 0;     // the thread waited: one per wake-up
    int64_t nonvoluntary = 0;  // it was preempted
    int64_t migrations = 0;    // it moved to another CPU
};

struct LibraryResult {
    int streams = 1;
    double seconds = 0;         // first to last send (the longest stream)
    int64_t sentDatagrams = 0;  // all streams
    double sentMbit = 0;        // achieved by the cameras together: datagram bytes per second
    int64_t judged = 0;         // frames before the loss-free tail
    int64_t recoverable = 0;    // judged frames whose losses FEC can repair
    int64_t exact = 0;          // judged frames delivered byte-exact without a loss record
    int64_t libraryLost = 0;    // recoverable frames not delivered byte-exact
    int64_t mismatches = 0;     // delivered without a loss record but with wrong bytes
    int64_t lossRecords = 0;    // judged frames delivered with a loss record
    int64_t duplicates = 0;
    int64_t unexpected = 0;    // pts outside the run
    int64_t rcvbufErrors = 0;  // datagrams the kernel dropped at a full socket buffer
    int64_t sendFailures = 0;
    double exactPacketsPerSecond = 0;
    double exactMbitPerSecond = 0;  // frame bytes
    double cpuUsPerDatagram = 0;    // library threads, per datagram that reached its socket
    int64_t reachedDatagrams = 0;   // sent, less those dropped at a full socket buffer
    std::map<std::string, ThreadCounts> threads;  // by thread name
    double peakRssMiB = 0;
    double latencyMedianUs = 0;
    double latencyP99Us = 0;
    double minSeconds = 0;
    double maxP99Us = 0;

    bool lostData() const {
        return libraryLost != 0 || mismatches != 0 || unexpected != 0 || rcvbufErrors != 0 ||
               sendFailures != 0;
    }
    bool lossFree() const {
        return !lostData() && latencyP99Us < maxP99Us && seconds >= minSeconds;
    }
};

// What a plain receive loop got from one camera process.
struct PlainReceived {
    double seconds = 0;  // first to last send
    int64_t sentDatagrams = 0;
    double sentMbit = 0;
    int64_t receivedDatagrams = 0;
    int64_t rcvbufErrors = 0;
};

struct CeilingResult : PlainReceived {
    double minSeconds = 0;

    bool lossFree() const { return receivedDatagrams == sentDatagrams && seconds >= minSeconds; }
};

// The same camera process and stream as the library's run, read by one plain receive thread
// that times each datagram's arrival: the latency of the machine and the kernel alone, the floor
// under the library's callback latency at the same rate.
struct FloorResult : PlainReceived {
    int64_t timedFrames = 0;     // judged frames whose completing datagram arrived
    double latencyMedianUs = 0;  // from the completing datagram's send to its read
    double latencyP99Us = 0;
};

// All return nullopt (message on stderr) when the run itself failed. runLibrary expects the
// library to be initialised.
std::optional<LibraryResult> runLibrary(const StepSpec& spec, const BenchStream& stream);
std::optional<CeilingResult> runCeiling(const StepSpec& spec);
std::optional<FloorResult> runFloor(const StepSpec& spec, const BenchStream& stream);

// The shared objects of the receiver mapped into this process, as "path path".
std::string loadedLibraries();

}  // namespace tamor::bench
