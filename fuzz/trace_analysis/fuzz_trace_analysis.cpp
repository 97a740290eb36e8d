// Any bytes as a trace file: read, analysed and turned into timelines without a crash; a file
// the reader refuses gives a failure with a message.
#include <cstdint>
#include <cstdlib>
#include <ostream>

#include "fuzz/trace_analysis/memory_file.h"
#include "rxlib/trace/trace_analyser.h"
#include "rxlib/trace/trace_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamor;
    fuzz::MemoryFile file({data, size});
    auto read = TraceFileReader::read(file);
    if (!read.ok()) {
        if (read.failure().message.empty()) {
            std::abort();
        }
        return 0;
    }
    // Progress and not-found lines go nowhere.
    std::ostream discard(nullptr);
    TraceAnalyser analyser(read.value(), discard);
    auto records = analyser.makeTraceInfoList();
    if (!records.ok() || records.value().size() != static_cast<size_t>(read.value()->validCount)) {
        std::abort();
    }
    auto packets = analyser.makePacketTraceInfoList(records.value());
    if (!packets.ok()) {
        std::abort();
    }
    auto units = analyser.makeMsTraceInfoList(records.value(), packets.value());
    if (!units.ok()) {
        std::abort();
    }
    for (const TraceInfo& r : records.value()) {
        (void)r.dump();
    }
    return 0;
}
