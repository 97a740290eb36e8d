#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rxlib/trace/trace_object_info.h"

namespace tamor {

// The traced objects in registration order; trace id n is entry n - 1. Constructors of traced
// objects append while running streams look their entries up, so the list is locked; entries
// are shared, so an object keeps its entry after it was removed.
//
// Each entry has an owner, the one that last asked for its id (a library instance gives the id
// of its interface worker), so that one library being finalised removes only its own entries
// while another may already be starting streams. A removed entry leaves a gap, so ids never
// shift; once every entry is gone the ids start at 1 again.
class TraceRegistry {
  public:
    // The id of the entry with these keys, registering a new entry when there is none; the
    // entry now belongs to owner.
    int32_t getTraceId(TraceClassId classId, int32_t index, int32_t mediaType, int32_t instance,
                       uint64_t owner = 0);
    // The entry with this id; std::out_of_range when there is none.
    std::shared_ptr<TraceObjectInfo> find(int32_t traceId) const;
    // The entry with this id, or null when there is none.
    std::shared_ptr<TraceObjectInfo> tryFind(int32_t traceId) const;
    // The entries present, in id order.
    std::vector<std::shared_ptr<TraceObjectInfo>> snapshot() const;
    // Removes the entries of owner.
    void removeOwnedBy(uint64_t owner);
    void clear();

  private:
    struct Slot {
        std::shared_ptr<TraceObjectInfo> info;  // null once removed
        uint64_t owner = 0;
    };
    void shrinkWhenEmpty();

    mutable std::mutex mutex_;  // guards slots_
    std::vector<Slot> slots_;
};

}  // namespace tamor
