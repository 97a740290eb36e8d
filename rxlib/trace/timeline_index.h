#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "rxlib/trace/ms_trace_info.h"
#include "rxlib/trace/packet_trace_info.h"

namespace tamor {

// The timelines' searches in the packet and unit lists, newest first, and the packets of a
// block. Positions are list positions; -1 is none found. Keys of packets and units (receiver,
// kind, packet number, unit number) do not change once added; a packet's msInfoNumber changes
// while the packet list is built and is searched only in the finished list.
class TimelineIndex {
  public:
    virtual ~TimelineIndex() = default;

    // Starts over for building packets.
    virtual void resetPackets(const PacketTraceInfoList& packets) = 0;
    virtual void addPacket(int32_t position) = 0;
    virtual int32_t findPacket(int32_t rxId, int32_t mediaType, int64_t packetNum) const = 0;
    // Calls visit with every added packet of rxId and mediaType whose seqNo lies in
    // low <= seqNo <= high (includeHigh) or low <= seqNo < high.
    virtual void forBlock(int32_t rxId, int32_t mediaType, int64_t low, int64_t high,
                          bool includeHigh, const std::function<void(int32_t)>& visit) const = 0;

    // Starts over for building units over the finished packets.
    virtual void resetUnits(const PacketTraceInfoList& packets, const MsTraceInfoList& units) = 0;
    // Newest packet of rxId and mediaType that the unit msInfoNumber took.
    virtual int32_t packetOfUnit(int32_t rxId, int32_t mediaType, int32_t msInfoNumber) const = 0;
    virtual void addUnit(int32_t position) = 0;
    virtual int32_t findUnit(int32_t rxId, int32_t mediaType, int32_t msInfoNumber) const = 0;
};

// Hash maps of the newest entry per key and, per receiver and kind, the packets ordered by
// sequence number.
std::unique_ptr<TimelineIndex> makeIndexedTimelineIndex();

}  // namespace tamor
