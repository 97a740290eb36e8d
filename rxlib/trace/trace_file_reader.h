#pragma once

#include <memory>

#include "rxlib/pf/platform_file.h"
#include "rxlib/trace/trace_failure.h"
#include "rxlib/trace/trace_file_info.h"

namespace tamor {

// Reads a trace file back. Stateless.
class TraceFileReader {
  public:
    // Reads the file, open for reading at its start. Failures: an object whose class ordinal is
    // not 0-7 (no such element, "Array contains no element matching the predicate."); a
    // negative record count or one above 134,217,727 (invalid argument); a file that ends
    // inside a block or holds fewer whole records than it announces, or whose size cannot be
    // had (bad trace file). Nothing is allocated for the records before their count has been
    // checked against the file's size.
    static TraceResult<std::shared_ptr<TraceFileInfo>> read(PlatformFile& file);

    static TraceFileReader& instance();
};

}  // namespace tamor
