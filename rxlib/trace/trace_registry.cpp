/*
 * Implements the traced-object registry. getTraceId scans the slots for matching keys and either
 * reassigns the found entry's owner or appends a new slot whose id is its slot number plus one;
 * lookups index by id minus one. Each public method takes the mutex, and shrinkWhenEmpty runs
 * under the lock that removeOwnedBy already holds.
 */
#include "rxlib/trace/trace_registry.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tamor {

int32_t TraceRegistry::getTraceId(TraceClassId classId, int32_t index, int32_t mediaType,
                                  int32_t instance, uint64_t owner) {
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.info && slot.info->matches(classId, index, mediaType, instance)) {
            slot.owner = owner;
            return slot.info->traceId;
        }
    }
    // e.g. three slots give id 4; removed slots still count and are never matched, so live ids
    // never shift.
    const auto traceId = static_cast<int32_t>(slots_.size() + 1);
    slots_.push_back(Slot{
        std::make_shared<TraceObjectInfo>(classId, traceId, index, mediaType, instance), owner});
    return traceId;
}

std::shared_ptr<TraceObjectInfo> TraceRegistry::tryFind(int32_t traceId) const {
    std::lock_guard lock(mutex_);
    // Ids outside 1..size give null, and so does a removed slot in range.
    if (traceId < 1 || static_cast<size_t>(traceId) > slots_.size()) {
        return nullptr;
    }
    return slots_[static_cast<size_t>(traceId) - 1].info;
}

std::shared_ptr<TraceObjectInfo> TraceRegistry::find(int32_t traceId) const {
    auto info = tryFind(traceId);
    if (!info) {
        throw std::out_of_range("No traced object with trace id " + std::to_string(traceId) + ".");
    }
    return info;
}

std::vector<std::shared_ptr<TraceObjectInfo>> TraceRegistry::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<TraceObjectInfo>> present;
    present.reserve(slots_.size());
    for (const Slot& slot : slots_) {
        if (slot.info) {
            present.push_back(slot.info);
        }
    }
    return present;
}

void TraceRegistry::removeOwnedBy(uint64_t owner) {
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.owner == owner) {
            // Only the pointer is reset, so current holders keep the entry and the slot keeps its
            // id.
            slot.info.reset();
        }
    }
    shrinkWhenEmpty();
}

void TraceRegistry::clear() {
    std::lock_guard lock(mutex_);
    slots_.clear();
}

void TraceRegistry::shrinkWhenEmpty() {
    // Clearing only once nothing is left restarts ids at 1 without moving a live id.
    if (std::none_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.info; })) {
        slots_.clear();
    }
}

}  // namespace tamor
