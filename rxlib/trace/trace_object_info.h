#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "rxlib/trace/trace_class_id.h"
#include "rxlib/trace/trace_failure.h"
#include "rxlib/trace/trace_spec_info.h"

namespace tamor {

// One traced object: registered by the recorder when a pipeline object is built, or read back
// from a trace file. The keys are fixed; the receive value, the packet spec and the name change
// while the object runs (recorder) or while the analysis walks the records, and may be read from
// another thread (trace starts read what the pipeline's workers write).
class TraceObjectInfo {
  public:
    TraceObjectInfo(TraceClassId classId, int32_t traceId, int32_t key, int32_t kind,
                    int32_t instanceId)
        : classId(classId), traceId(traceId), key(key), kind(kind), instanceId(instanceId) {}

    TraceObjectInfo(const TraceObjectInfo&) = delete;
    TraceObjectInfo& operator=(const TraceObjectInfo&) = delete;

    const TraceClassId classId;
    const int32_t traceId;
    // Container slot index, or the port of a dispatcher.
    const int32_t key;
    // Media kind: 1 video, 2 audio, 3 metadata.
    const int32_t kind;
    // The decrypt worker's number counted from 1 for a data decryptor, else 0.
    const int32_t instanceId;

    // The stream id while the object receives, -1 otherwise.
    int32_t value() const noexcept { return value_.load(std::memory_order_acquire); }
    void setValue(int32_t value) noexcept { value_.store(value, std::memory_order_release); }

    // The packet spec of the object's stream; the shared TraceSpecInfo::none() until one is known.
    // Held by pointer: the analysis shares one packet spec between objects and records.
    std::shared_ptr<const TraceSpecInfo> spec() const {
        std::lock_guard lock(mutex_);
        return spec_;
    }
    void setSpec(std::shared_ptr<const TraceSpecInfo> spec) {
        std::lock_guard lock(mutex_);
        spec_ = spec ? std::move(spec) : TraceSpecInfo::none();
    }
    // A packet spec of the object's own (the shared none for NONE).
    void setSpec(const TraceSpecInfo& spec) {
        setSpec(spec.isNone() ? TraceSpecInfo::none()
                              : std::make_shared<const TraceSpecInfo>(spec));
    }

    // The cached short name, or null for none; the analysis sets it.
    std::shared_ptr<const std::string> name() const {
        std::lock_guard lock(mutex_);
        return name_;
    }
    void setName(std::shared_ptr<const std::string> name) {
        std::lock_guard lock(mutex_);
        name_ = std::move(name);
    }

    // The short name by class, kind letter and receive value, as "PAv:3" or "DDa:1-1".
    std::string getName() const;

    // The first of objects with this trace id; a no-such-element failure when there is none.
    static TraceResult<std::shared_ptr<TraceObjectInfo>> getByTraceId(
        std::span<const std::shared_ptr<TraceObjectInfo>> objects, int32_t traceId);

    bool matches(TraceClassId c, int32_t k, int32_t m, int32_t n) const noexcept {
        return classId == c && key == k && kind == m && instanceId == n;
    }

  private:
    std::atomic<int32_t> value_{-1};
    // Guards spec_ and name_.
    mutable std::mutex mutex_;
    std::shared_ptr<const TraceSpecInfo> spec_ = TraceSpecInfo::none();
    std::shared_ptr<const std::string> name_;
};

}  // namespace tamor
