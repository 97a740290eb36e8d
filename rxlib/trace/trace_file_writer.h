#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rxlib/trace/ms_trace_info.h"
#include "rxlib/trace/packet_trace_info.h"
#include "rxlib/trace/trace_file_info.h"
#include "rxlib/trace/trace_info.h"

namespace tamor {

class PlatformFile;
class Trace;

// Writes a finished trace as "tamorlib_trace_<YYMMDDhhmmss>.dat": 16-byte little-endian blocks,
// a header, the wall-clock start (two blocks), one block per traced object and the records,
// oldest first.
class TraceFileWriter {
  public:
    using ErrorFunction = std::function<void(const std::exception_ptr&)>;

    // 0; -10 when the file cannot be opened (the failure goes to onError); for a failure while
    // writing, -6 (out of memory), the platform's or TamorError's code, else -1000, also passed
    // to onError. The trace must no longer be written to.
    static int32_t outputFile(const Trace& trace,
                              std::vector<std::shared_ptr<TraceObjectInfo>> objects,
                              const std::optional<std::string>& directory,
                              const ErrorFunction& onError);

    // The same for a trace already gathered into info; ring tells whether its slots wrap.
    static int32_t outputFile(const TraceFileInfo& info, bool ring,
                              const std::optional<std::string>& directory,
                              const ErrorFunction& onError);

    // The CSV reports of the trace analysis, written from the file's current position; the file
    // stays open. Each prints its progress line on standard output and returns the number of
    // rows (header included) whose write the platform refused: 0 when the whole report is in
    // the file. A row that cannot be placed (a record of an unknown traced object, a packet of
    // a unit that is not in the list) is written with "-" where the missing facts go, and a
    // not-found line is printed.

    // One row per record whose event has a name.
    static int32_t writeTraceInfoFile(PlatformFile& file,
                                      std::span<const std::shared_ptr<TraceObjectInfo>> objects,
                                      const TraceInfoList& records);
    // One row per packet.
    static int32_t writePacketTraceFile(PlatformFile& file, const PacketTraceInfoList& packets,
                                        TraceInstant startDateTime, const MsTraceInfoList& units);
    // One row per media unit.
    static int32_t writeMsTraceFile(PlatformFile& file, const MsTraceInfoList& units,
                                    TraceInstant startDateTime);

    // The trace-information row of record with its line end, or none when its event has no
    // name.
    static std::optional<std::string> getTraceInfoStr(
        const TraceInfo& record, std::span<const std::shared_ptr<TraceObjectInfo>> objects);
    // "[hh:mm:ss.nnnnnnnnn]" of the instant in the system's time zone.
    static std::string dateTimeStr(TraceInstant instant);
};

}  // namespace tamor
