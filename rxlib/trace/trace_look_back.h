#pragma once

#include <cstdint>
#include <memory>

#include "rxlib/trace/trace_info.h"

namespace tamor {

// The searches back through the records already walked. Each answers with the position of the
// newest earlier record that matches, or -1. The walk adds each record once it is decoded;
// searches see only records added before. Records found may be changed later, but never in the
// fields a search keys on (trace id, event, stream, kind and the key fields below).
class TraceLookBack {
  public:
    virtual ~TraceLookBack() = default;

    // Starts over for a walk of list; the list outlives the walk and does not grow.
    virtual void reset(const TraceInfoList& list) = 0;
    // The record at position is decoded.
    virtual void add(int32_t position) = 0;

    // Newest record of the object traceId with eventId.
    virtual int32_t ofObject(int32_t traceId, int32_t eventId) const = 0;
    // Newest record of stream rxId and kind mediaType with eventId whose key field equals key:
    // packetNumber for 53 and 54, msInfoNumber for 105, 106 and 112-114.
    virtual int32_t ofStream(int32_t rxId, int32_t mediaType, int32_t eventId,
                             int64_t key) const = 0;
    // Oldest record after position after (-1: from the start) of stream rxId and kind
    // mediaType with eventId 155 or 156 whose dataSize equals key.
    virtual int32_t oldestDeliveryAfter(int32_t rxId, int32_t mediaType, int32_t eventId,
                                        int64_t key, int32_t after) const = 0;
    // Newest "packet received" record (event 4) of kind mediaType whose receivedTime has low32
    // as its low 32 bits.
    virtual int32_t received(int32_t mediaType, uint32_t low32) const = 0;
};

// Latest record per key, kept as the walk goes: each search and each add costs O(1).
std::unique_ptr<TraceLookBack> makeIndexedTraceLookBack();

}  // namespace tamor
