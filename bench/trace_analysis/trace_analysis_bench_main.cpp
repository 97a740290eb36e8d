// Times the offline trace analysis on a synthetic trace file.
//   bench_trace_analysis make <records> <trace file>   writes the trace
//   bench_trace_analysis run <trace file> <folder>     reads, analyses, writes the three reports
// `run` prints one "result" line: records, file bytes, seconds per phase, records per second,
// and the process's peak resident memory (VmHWM) in bytes and as a multiple of the file's size.
// Each step runs in its own process so that the peak belongs to the analysis alone.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bench/trace_analysis/synthetic_trace.h"
#include "rxlib/pf/platform_file.h"
#include "rxlib/trace/trace_analyser.h"
#include "rxlib/trace/trace_file_reader.h"
#include "rxlib/trace/trace_file_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds on the steady clock, so the phase times are unaffected by changes to the
// system time.
double secondsSince(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Peak resident memory in bytes: VmHWM in /proc/self/status is given in KiB, so 2048 becomes
// 2097152; returns -1 if the line is missing.
int64_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            int64_t kib = 0;
            fields >> kib;
            return kib * 1024;
        }
    }
    return -1;
}

// Generates the whole trace in memory before writing it, so the make process holds the full file
// at once.
int make(int64_t records, const std::string& path) {
    const std::vector<uint8_t> bytes = tamor::bench::makeSyntheticTrace(records);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return 0;
}

// Succeeds only if the file opens, the writer returns 0 and close returns 0; close runs even after
// a nonzero writer result, so the file is not left open.
template <class Write>
bool writeReport(const std::string& folder, const char* name, Write&& write) {
    auto file = tamor::PlatformFile::open(folder, name, tamor::PlatformFile::Mode::Write);
    if (!file) {
        std::cerr << "cannot open " << name << '\n';
        return false;
    }
    const int32_t refused = write(*file);
    return file->close() == 0 && refused == 0;
}

int run(const std::string& path, const std::string& folder) {
    using namespace tamor;
    // Read time counts from here, so it includes opening the file and asking for its size.
    const auto start = Clock::now();
    auto traceFile = PlatformFile::open(std::nullopt, path, PlatformFile::Mode::Read);
    if (!traceFile) {
        std::cerr << "cannot open " << path << '\n';
        return 1;
    }
    // The size is taken before reading and later divides the peak for vmhwm_per_file_byte.
    const int64_t fileBytes = traceFile->getSize();
    auto read = TraceFileReader::read(*traceFile);
    traceFile->close();
    if (!read) {
        std::cerr << "read failed: " << read.failure().message << '\n';
        return 1;
    }
    const double readSeconds = secondsSince(start);

    auto mark = Clock::now();
    TraceAnalyser analyser(read.value());
    auto records = analyser.makeTraceInfoList();
    if (!records) {
        std::cerr << "analysis failed: " << records.failure().message << '\n';
        return 1;
    }
    const double decodeSeconds = secondsSince(mark);
    mark = Clock::now();
    auto packets = analyser.makePacketTraceInfoList(records.value());
    // A failed packet list is carried into units as its failure, so the single check below covers
    // both steps.
    auto units = packets ? analyser.makeMsTraceInfoList(records.value(), packets.value())
                         : TraceResult<MsTraceInfoList>(packets.failure());
    if (!units) {
        std::cerr << "timelines failed: " << units.failure().message << '\n';
        return 1;
    }
    const double timelineSeconds = secondsSince(mark);

    mark = Clock::now();
    // The three reports are written in order, and && stops at the first failure, leaving the later
    // reports unwritten.
    const auto& info = *read.value();
    const bool written =
        writeReport(folder, "trace_info.csv",
                    [&](PlatformFile& f) {
                        return TraceFileWriter::writeTraceInfoFile(f, info.objects,
                                                                   records.value());
                    }) &&
        writeReport(folder, "packet_trace.csv",
                    [&](PlatformFile& f) {
                        return TraceFileWriter::writePacketTraceFile(
                            f, packets.value(), info.startDateTime, units.value());
                    }) &&
        writeReport(folder, "ms_trace.csv", [&](PlatformFile& f) {
            return TraceFileWriter::writeMsTraceFile(f, units.value(), info.startDateTime);
        });
    const double writeSeconds = secondsSince(mark);
    // Total spans all four phases and is the divisor for records_per_s.
    const double total = secondsSince(start);
    if (!written) {
        return 1;
    }

    // Counts the units whose FEC result is FEC_RECOVERED, at most one per unit.
    size_t recovered = 0;
    for (const MsTraceInfo& unit : units.value()) {
        recovered += unit.fecResult == FEC_RECOVERED ? 1 : 0;
    }
    // Read after every phase, so the peak covers reading, analysis and writing in this process.
    const int64_t peak = peakResidentBytes();
    // The leading newline puts the result line on a line of its own, after any other output.
    std::printf(
        "\nresult records=%d file_bytes=%lld read_s=%.3f decode_s=%.3f timelines_s=%.3f "
        "write_s=%.3f total_s=%.3f records_per_s=%.0f vmhwm_bytes=%lld vmhwm_per_file_byte=%.2f "
        "packets=%zu units=%zu recovered=%zu\n",
        info.validCount, static_cast<long long>(fileBytes), readSeconds, decodeSeconds,
        timelineSeconds, writeSeconds, total, info.validCount / total, static_cast<long long>(peak),
        static_cast<double>(peak) / static_cast<double>(fileBytes), packets.value().size(),
        units.value().size(), recovered);
    return 0;
}

}  // namespace

// Either mode needs exactly three arguments; anything else prints the usage and returns 2.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "make") {
        return make(std::stoll(argv[2]), argv[3]);
    }
    if (argc == 4 && std::string(argv[1]) == "run") {
        return run(argv[2], argv[3]);
    }
    std::cerr << "usage: bench_trace_analysis make <records> <trace file>\n"
                 "       bench_trace_analysis run <trace file> <folder>\n";
    return 2;
}
