#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bench/e2e/bench_stream.h"

namespace tamor::bench {

// One stream rate, sent by the camera process once to the library and once to a plain
// recvmmsg loop on one socket (the ceiling).
struct StepSpec {
    double rateMbit = 0;  // camera rate, lost datagrams included
    int64_t frames = 0;
    int64_t tailFrames = 8;  // sent without loss at the end, not judged
    double lossRate = 0.05;
    uint32_t seed = 1;
    uint16_t port = 0;
    int senderThreads = 4;
    bool clear = false;  // no cipher, no tags
    std::string senderProgram;
    std::string workDir;  // for the sender's manifest
};

struct LibraryResult {
    double seconds = 0;  // first to last send
    int64_t sentDatagrams = 0;
    double sentMbit = 0;      // achieved: datagram bytes sent per second
    int64_t judged = 0;       // frames before the loss-free tail
    int64_t recoverable = 0;  // judged frames whose losses FEC can repair
    int64_t exact = 0;        // judged frames delivered byte-exact without a loss record
    int64_t libraryLost = 0;  // recoverable frames not delivered byte-exact
    int64_t mismatches = 0;   // delivered without a loss record but with wrong bytes
    int64_t lossRecords = 0;  // judged frames delivered with a loss record
    int64_t duplicates = 0;
    int64_t unexpected = 0;  // pts outside the run
    double exactPacketsPerSecond = 0;
    double exactMbitPerSecond = 0;  // frame bytes
    double cpuSecondsPerGbit = 0;
    double peakRssMiB = 0;
    double latencyMedianUs = 0;
    double latencyP99Us = 0;

    bool lossFree() const { return libraryLost == 0 && mismatches == 0 && unexpected == 0; }
};

struct CeilingResult {
    double seconds = 0;
    int64_t sentDatagrams = 0;
    double sentMbit = 0;
    int64_t receivedDatagrams = 0;

    bool lossFree() const { return receivedDatagrams == sentDatagrams; }
};

// Both return nullopt (message on stderr) when the run itself failed. runLibrary expects the
// library to be initialised.
std::optional<LibraryResult> runLibrary(const StepSpec& spec, const BenchStream& stream);
std::optional<CeilingResult> runCeiling(const StepSpec& spec);

}  // namespace tamor::bench
