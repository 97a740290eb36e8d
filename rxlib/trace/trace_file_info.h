#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rxlib/trace/trace_object_info.h"

namespace tamor {

// A UTC point in time with nanosecond resolution.
using TraceInstant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The contents of one trace file: the traced objects, the start in steady-clock nanoseconds and
// as an instant, the 16-byte records and the number of records announced.
struct TraceFileInfo {
    // Views records without copying them: the writer reads them straight from a trace buffer,
    // which must outlive this.
    TraceFileInfo(std::vector<std::shared_ptr<TraceObjectInfo>> objects, int64_t startTime,
                  TraceInstant startDateTime, std::span<const uint8_t> records, uint64_t count)
        : objects(std::move(objects)),
          startTime(startTime),
          startDateTime(startDateTime),
          records(records),
          count(count),
          validCount(static_cast<int32_t>(
              std::min<uint64_t>(count, std::min<size_t>(records.size() / 16, INT32_MAX)))) {}

    // Owns the records (a trace file read back).
    TraceFileInfo(std::vector<std::shared_ptr<TraceObjectInfo>> objects, int64_t startTime,
                  TraceInstant startDateTime, std::vector<uint8_t> ownRecords, uint64_t count)
        : TraceFileInfo(std::move(objects), startTime, startDateTime,
                        std::make_shared<const std::vector<uint8_t>>(std::move(ownRecords)),
                        count) {}

    TraceFileInfo(const TraceFileInfo&) = delete;
    TraceFileInfo& operator=(const TraceFileInfo&) = delete;

    std::vector<std::shared_ptr<TraceObjectInfo>> objects;
    // Steady-clock nanoseconds at the trace start.
    int64_t startTime;
    TraceInstant startDateTime;
    std::span<const uint8_t> records;
    // Records announced (a recorder's count: slots handed out, late writers of a full trace
    // included).
    uint64_t count;
    // Records present: the smaller of count and the number of whole 16-byte records.
    int32_t validCount;

  private:
    TraceFileInfo(std::vector<std::shared_ptr<TraceObjectInfo>> objects, int64_t startTime,
                  TraceInstant startDateTime, std::shared_ptr<const std::vector<uint8_t>> owned,
                  uint64_t count)
        : TraceFileInfo(std::move(objects), startTime, startDateTime,
                        std::span<const uint8_t>(*owned), count) {
        owned_ = std::move(owned);
    }

    std::shared_ptr<const std::vector<uint8_t>> owned_;
};

}  // namespace tamor
