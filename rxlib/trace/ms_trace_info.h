#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "rxlib/trace/packet_trace_info.h"
#include "rxlib/trace/trace_info.h"
#include "rxlib/trace/trace_spec_info.h"

namespace tamor {

// One media unit (what the checker handed on as one media slice) through recoverer, restorer
// and the host's data callback. Times are ns since the trace start, -1 when not seen.
struct MsTraceInfo {
    // From the record that handed the unit on and the packet found for it.
    MsTraceInfo(const TraceInfo& record, const PacketTraceInfo& packet)
        : MsTraceInfo(record, packet.packetNum, packet.receivedTime) {}
    // A unit for which no packet was found: its last packet number and received time are -1.
    explicit MsTraceInfo(const TraceInfo& record) : MsTraceInfo(record, -1, -1) {}
    MsTraceInfo(int32_t rxId, int32_t mediaType, std::shared_ptr<const TraceSpecInfo> packetSpec,
                int32_t msInfoNumber, int64_t firstPacketNum, int64_t lastPacketNum,
                int64_t firstReceivedTime, int64_t lastReceivedTime, int64_t seqNoBase, int64_t pts,
                int32_t fecBlockSize, int32_t totalMs, int32_t padding)
        : rxId(rxId),
          mediaType(mediaType),
          packetSpec(packetSpec ? std::move(packetSpec) : TraceSpecInfo::none()),
          msInfoNumber(msInfoNumber),
          firstPacketNum(firstPacketNum),
          lastPacketNum(lastPacketNum),
          firstReceivedTime(firstReceivedTime),
          lastReceivedTime(lastReceivedTime),
          seqNoBase(seqNoBase),
          pts(pts),
          fecBlockSize(fecBlockSize),
          totalMs(totalMs),
          padding(padding) {}

    int32_t rxId;
    int32_t mediaType;
    std::shared_ptr<const TraceSpecInfo> packetSpec;
    int32_t msInfoNumber;
    int64_t firstPacketNum;
    int64_t lastPacketNum;
    int64_t firstReceivedTime;
    int64_t lastReceivedTime;
    int64_t seqNoBase;
    int64_t pts;
    int32_t fecBlockSize;
    int32_t totalMs;
    int32_t padding;
    int32_t outputSize = -1;
    int32_t fecFailCount = -1;
    int64_t requestTime = -1;
    int64_t frStartTime = -1;
    int64_t frEndTime = -1;
    int64_t rdStartTime = -1;
    int64_t rdEndTime = -1;
    int64_t onReceiveStartTime = -1;
    int64_t onReceiveEndTime = -1;
    int64_t onReceiveStartTimeJpgMeta = -1;
    int64_t onReceiveEndTimeJpgMeta = -1;
    // One of the FEC_ texts (static), or none.
    std::optional<std::string_view> fecResult;

  private:
    MsTraceInfo(const TraceInfo& r, int64_t lastPacketNum, int64_t lastReceivedTime)
        : MsTraceInfo(r.rxId, r.mediaType, r.spec, r.msInfoNumber, r.packetNumber, lastPacketNum,
                      r.receivedTime, lastReceivedTime, r.seqNoBase, r.pts, r.fecBlockSize,
                      r.totalMs, r.padding) {}
};

using MsTraceInfoList = std::vector<MsTraceInfo>;

}  // namespace tamor
