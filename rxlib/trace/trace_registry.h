#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rxlib/trace/trace_object_info.h"

namespace tamor {

// The traced objects in registration order; trace id n is entry n - 1. Constructors of traced
// objects append while running streams look their entries up, so the list is locked; entries
// are shared, so an object keeps its entry after the registry is emptied.
class TraceRegistry {
  public:
    // The id of the entry with these keys, registering a new entry when there is none.
    int32_t getTraceId(TraceClassId classId, int32_t index, int32_t mediaType, int32_t instance);
    // The entry with this id; std::out_of_range when there is none.
    std::shared_ptr<TraceObjectInfo> find(int32_t traceId) const;
    std::vector<std::shared_ptr<TraceObjectInfo>> snapshot() const;
    void clear();

  private:
    mutable std::mutex mutex_;  // guards objects_
    std::vector<std::shared_ptr<TraceObjectInfo>> objects_;
};

}  // namespace tamor
