#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "rxlib/trace/trace_info.h"
#include "rxlib/trace/trace_spec_info.h"

namespace tamor {

// FEC outcomes of a block or unit; a missing outcome is none, not an empty text.
inline constexpr std::string_view FEC_RECOVERED = "Recovered";
inline constexpr std::string_view FEC_RECOVERED_FAILED = "Recovered failed";
inline constexpr std::string_view FEC_CANT_RECOVER = "Can't Recover";

// One packet's way through the pipeline. Times are ns since the trace start, -1 when not seen.
struct PacketTraceInfo {
    // The first eight fields from the packet's "doAnalyse start" record.
    explicit PacketTraceInfo(const TraceInfo& record)
        : PacketTraceInfo(record.rxId, record.mediaType, record.spec, record.packetNumber,
                          record.receivedTime, record.packetSize, record.seqNo, record.pts) {
        hasSeqNo = record.hasSeqNo;
    }
    // From values given by the host, where a seqNo of -1 means none.
    PacketTraceInfo(int32_t rxId, int32_t mediaType,
                    std::shared_ptr<const TraceSpecInfo> packetSpec, int64_t packetNum,
                    int64_t receivedTime, int32_t packetSize, int64_t seqNo, int64_t pts)
        : rxId(rxId),
          mediaType(mediaType),
          packetSpec(packetSpec ? std::move(packetSpec) : TraceSpecInfo::none()),
          packetNum(packetNum),
          receivedTime(receivedTime),
          packetSize(packetSize),
          seqNo(seqNo),
          pts(pts),
          hasSeqNo(seqNo != -1) {}

    int32_t rxId;
    int32_t mediaType;
    std::shared_ptr<const TraceSpecInfo> packetSpec;
    int64_t packetNum;
    int64_t receivedTime;
    int32_t packetSize;
    int64_t seqNo;
    int64_t pts;
    int64_t seqNoBase = -1;
    int32_t msInfoNumber = -1;
    int64_t paStartTime = -1;
    int64_t paEndTime = -1;
    int64_t ddStartTime = -1;
    int64_t ddEndTime = -1;
    int64_t cdStartTime = -1;
    int64_t cdEndTime = -1;
    int64_t cdDeferTime = -1;
    // One of the FEC_ texts above (static), or none.
    std::optional<std::string_view> fecResult;
    // Whether seqNo and seqNoBase were set: -1 is a full sequence number too (TraceInfo).
    bool hasSeqNo;
    bool hasSeqNoBase = false;
};

using PacketTraceInfoList = std::vector<PacketTraceInfo>;

}  // namespace tamor
