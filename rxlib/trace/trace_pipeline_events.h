#pragma once

#include <cstdint>

#include "rxlib/trace/trace_info.h"
#include "rxlib/trace/trace_look_back.h"
#include "rxlib/trace/trace_record_bytes.h"

namespace tamor {

// The event step of a pipeline stage's record (events 50-221) at position of list: fills the
// record from its parameters and from earlier records of the same packet, block or slice, and
// passes facts back to them. Other events are left alone.
void decodePipelineEvent(TraceInfoList& list, int32_t position, const TraceRecordBytes& bytes,
                         const TraceLookBack& lookBack);

// Additions that wrap like the recorder's 32- and 64-bit fields instead of overflowing.
inline int32_t wrapAdd(int32_t a, int64_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int64_t wrapAdd64(int64_t a, int64_t b) noexcept {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapSub64(int64_t a, int64_t b) noexcept {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

}  // namespace tamor
