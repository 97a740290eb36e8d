// trace_report: turns a trace file of the stream receiver into its three CSV reports.
//   trace_report <trace file> <output folder>
// Reads the trace, analyses it and writes trace_info.csv, packet_trace.csv and ms_trace.csv
// into the folder (made when missing), all through the library's export table. Each failing
// step prints its code and message; the exit status is then 1 (2 for wrong arguments).
#include <filesystem>
#include <iostream>
#include <string>

#include "demo/trace_report/trace_report_run.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: trace_report <trace file> <output folder>\n";
        return 2;
    }
    std::error_code error;
    std::filesystem::create_directories(argv[2], error);
    if (error) {
        std::cerr << "trace_report: cannot make the folder " << argv[2] << ": " << error.message()
                  << '\n';
        return 1;
    }
    return tamor::trace_report::run(argv[1], argv[2]) ? 0 : 1;
}
