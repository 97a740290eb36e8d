#pragma once

#include <string>

namespace tamor::trace_report {

// The report file names in the output folder.
inline constexpr const char* kTraceInfoFile = "trace_info.csv";
inline constexpr const char* kPacketTraceFile = "packet_trace.csv";
inline constexpr const char* kMsTraceFile = "ms_trace.csv";

// Reads tracePath, analyses it and writes the three reports into outputDirectory, printing the
// progress lines on standard output and each failed step with its code and message on standard
// error. True when every step succeeded and every row was written.
bool run(const std::string& tracePath, const std::string& outputDirectory);

}  // namespace tamor::trace_report
