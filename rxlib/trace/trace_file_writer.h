#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rxlib/trace/trace_file_info.h"

namespace tamor {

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
};

}  // namespace tamor
