#include "rxlib/trace/trace_registry.h"

#include <stdexcept>
#include <string>

namespace tamor {

int32_t TraceRegistry::getTraceId(TraceClassId classId, int32_t index, int32_t mediaType,
                                  int32_t instance) {
    std::lock_guard lock(mutex_);
    for (const auto& info : objects_) {
        if (info->matches(classId, index, mediaType, instance)) {
            return info->traceId;
        }
    }
    const auto traceId = static_cast<int32_t>(objects_.size() + 1);
    objects_.push_back(
        std::make_shared<TraceObjectInfo>(classId, traceId, index, mediaType, instance));
    return traceId;
}

std::shared_ptr<TraceObjectInfo> TraceRegistry::find(int32_t traceId) const {
    std::lock_guard lock(mutex_);
    if (traceId < 1 || static_cast<size_t>(traceId) > objects_.size()) {
        throw std::out_of_range("No traced object with trace id " + std::to_string(traceId) + ".");
    }
    return objects_[static_cast<size_t>(traceId) - 1];
}

std::vector<std::shared_ptr<TraceObjectInfo>> TraceRegistry::snapshot() const {
    std::lock_guard lock(mutex_);
    return objects_;
}

void TraceRegistry::clear() {
    std::lock_guard lock(mutex_);
    objects_.clear();
}

}  // namespace tamor
