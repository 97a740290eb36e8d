#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rxlib/trace/trace_object_info.h"

namespace tamor {

// The contents of one trace file. The records are viewed, not copied: the writer reads them
// straight from the trace buffer.
struct TraceFileInfo {
    TraceFileInfo(std::vector<std::shared_ptr<TraceObjectInfo>> objects, int64_t startNs,
                  std::chrono::system_clock::time_point startInstant,
                  std::span<const uint8_t> buffer, uint64_t count)
        : objects(std::move(objects)),
          startNs(startNs),
          startInstant(startInstant),
          buffer(buffer),
          count(count),
          validCount(static_cast<int32_t>(std::min<uint64_t>(count, buffer.size() / 16))) {}

    std::vector<std::shared_ptr<TraceObjectInfo>> objects;
    int64_t startNs;
    std::chrono::system_clock::time_point startInstant;
    std::span<const uint8_t> buffer;
    // Slots handed out by the trace's counter, late writers of a full trace included.
    uint64_t count;
    // Records present: the smaller of count and the buffer's record count.
    int32_t validCount;
};

}  // namespace tamor
