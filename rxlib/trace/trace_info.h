#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rxlib/trace/trace_failure.h"
#include "rxlib/trace/trace_file_info.h"
#include "rxlib/trace/trace_spec_info.h"

namespace tamor {

// One decoded trace record plus the facts the analyser fills in. Numbers and times that were
// not seen are -1 unless noted. Name and packet spec are shared with the traced object the record
// was made by (a pointer each, so a trace of millions of records stays small).
class TraceInfo {
  public:
    TraceInfo(int64_t time, int32_t traceId, int32_t eventId, int32_t index) noexcept
        : time(time), traceId_(traceId), eventId_(eventId), index_(index) {}

    // The record at byte offset of records: time, event id and trace id. An index-out-of-range
    // failure unless offset >= 0 and bytes offset..offset+9 lie inside records.
    static TraceResult<TraceInfo> create(std::span<const uint8_t> records, int32_t offset);

    int32_t traceId() const noexcept { return traceId_; }
    int32_t eventId() const noexcept { return eventId_; }
    // Byte offset of the record in the records it came from (a multiple of 16).
    int32_t index() const noexcept { return index_; }

    // Raw readers of the record's parameters in records (the array the record came from), at
    // index(); an index-out-of-range failure unless the bytes read lie inside records.
    TraceResult<int64_t> getParam48(std::span<const uint8_t> records) const;   // signed 48-bit
    TraceResult<int32_t> getParam32(std::span<const uint8_t> records) const;   // bytes 12-15
    TraceResult<int64_t> getParam32u(std::span<const uint8_t> records) const;  // 0..2^32-1
    TraceResult<int32_t> getParam16(std::span<const uint8_t> records) const;   // 0..65535
    TraceResult<int64_t> getRawTime(std::span<const uint8_t> records) const;   // bits 0-55

    // "rxId=.. mediaType=.. traceId=.. eventId=.. index=.. time=.. msInfoNumber=..", no line end.
    std::string dump() const;

    // Steady-clock ns of the event; after the analyser's list pass, ns since the trace start.
    int64_t time;
    TraceInstant dateTime = TraceInstant::min();
    // Short name of the recording object ("name error" when it has none).
    std::shared_ptr<const std::string> name = emptyName();
    std::shared_ptr<const TraceSpecInfo> spec = TraceSpecInfo::none();
    int32_t rxId = -1;
    int32_t mediaType = -1;
    // Steady-clock ns at which the packet was received; after the list pass, ns since the trace
    // start, or -1.
    int64_t receivedTime = 0;
    TraceInstant receivedDateTime = TraceInstant::min();
    int32_t packetSize = -1;
    int32_t packetIndex = -1;
    int64_t seqNo = -1;
    int64_t pts = -1;
    int64_t packetNumber = -1;
    int64_t seqNoBase = -1;
    int64_t slicePts = 0;
    int64_t curPts = 0;
    int32_t srcIndex = -1;
    int32_t srcSize = -1;
    int32_t msPpIndex = -1;
    int32_t msPpSize = -1;
    int32_t fecBlockSize = -1;
    int32_t curMs = -1;
    int32_t totalMs = -1;
    int32_t padding = -1;
    int32_t loss = -1;
    int32_t msInfoNumber = -1;
    int32_t dataSize = -1;
    int32_t lossPacket = -1;
    int32_t value1 = 0;
    int32_t value2 = 0;
    bool lastMs = false;
    bool ambiguous = false;
    // -1 is a full sequence number too (rollover count 255, sequence 2^31 - 1): these tell a
    // seqNo and a seqNoBase that were set from none. Through the export table, where -1 is the
    // only way to say none, a value of -1 clears them.
    bool hasSeqNo = false;
    bool hasSeqNoBase = false;

    static const std::shared_ptr<const std::string>& emptyName();

  private:
    int32_t traceId_;
    int32_t eventId_;
    int32_t index_;
};

// The analyser's records, oldest first.
using TraceInfoList = std::vector<TraceInfo>;

}  // namespace tamor
