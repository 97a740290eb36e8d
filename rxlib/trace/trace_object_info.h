#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "rxlib/trace/trace_class_id.h"

namespace tamor {

// The packet layout of a traced object as the packet analyser last read it from a header.
struct TraceSpecInfo {
    int32_t format = -1;
    int32_t ppCount = -1;
    int32_t cryptAlgo = -1;
    int32_t keyLength = -1;
    int32_t auth = -1;
    // -1 when built by the pipeline; the trace analysis fills it.
    int32_t videoFormat = -1;

    // All fields -1: no layout known.
    static const TraceSpecInfo NONE;

    bool isNone() const noexcept { return *this == NONE; }
    bool operator==(const TraceSpecInfo&) const = default;
};

inline constexpr TraceSpecInfo TraceSpecInfo::NONE{};

// One traced object of the registry. The keys are fixed at registration; the receive value and
// the packet layout change while the object runs and are read by trace starts on another thread.
class TraceObjectInfo {
  public:
    TraceObjectInfo(TraceClassId classId, int32_t traceId, int32_t index, int32_t mediaType,
                    int32_t instance)
        : classId(classId),
          traceId(traceId),
          index(index),
          mediaType(mediaType),
          instance(instance) {}

    TraceObjectInfo(const TraceObjectInfo&) = delete;
    TraceObjectInfo& operator=(const TraceObjectInfo&) = delete;

    const TraceClassId classId;
    const int32_t traceId;
    const int32_t index;
    const int32_t mediaType;
    const int32_t instance;

    // -1 when the object is not receiving.
    int32_t receiveValue() const noexcept { return receiveValue_.load(std::memory_order_acquire); }
    void setReceiveValue(int32_t value) noexcept {
        receiveValue_.store(value, std::memory_order_release);
    }

    TraceSpecInfo spec() const {
        std::lock_guard lock(specMutex_);
        return spec_;
    }
    void setSpec(const TraceSpecInfo& spec) {
        std::lock_guard lock(specMutex_);
        spec_ = spec;
    }

    bool matches(TraceClassId c, int32_t i, int32_t m, int32_t n) const noexcept {
        return classId == c && index == i && mediaType == m && instance == n;
    }

  private:
    std::atomic<int32_t> receiveValue_{-1};
    // Guards spec_: written by the object's own worker on a stream's first packet, read by trace
    // starts.
    mutable std::mutex specMutex_;
    TraceSpecInfo spec_;
};

}  // namespace tamor
