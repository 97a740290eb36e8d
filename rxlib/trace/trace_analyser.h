#pragma once

#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rxlib/trace/ms_trace_info.h"
#include "rxlib/trace/packet_trace_info.h"
#include "rxlib/trace/timeline_index.h"
#include "rxlib/trace/trace_failure.h"
#include "rxlib/trace/trace_file_info.h"
#include "rxlib/trace/trace_info.h"
#include "rxlib/trace/trace_look_back.h"
#include "rxlib/trace/trace_record_bytes.h"

namespace tamor {

// Turns the records of one trace file into decoded records and the packet and media-unit
// timelines. Runs on the caller's thread; one thread at a time uses an analyser and its file
// info (the walk changes the file's traced objects). Progress lines and not-found messages go
// to out.
class TraceAnalyser {
  public:
    explicit TraceAnalyser(std::shared_ptr<TraceFileInfo> fileInfo, std::ostream& out = std::cout);
    // With other look-back strategies (tests compare them with plain backward scans).
    TraceAnalyser(std::shared_ptr<TraceFileInfo> fileInfo, std::ostream& out,
                  std::unique_ptr<TraceLookBack> lookBack,
                  std::unique_ptr<TimelineIndex> timelineIndex);
    ~TraceAnalyser();

    TraceAnalyser(const TraceAnalyser&) = delete;
    TraceAnalyser& operator=(const TraceAnalyser&) = delete;

    // One decoded record per valid record, oldest first. A record of an unknown trace id keeps
    // its place with no object state (stream -1, name "name error") and "TraceObjectInfo is
    // not found: traceId=<id>" is printed once per id. Fails only when memory runs out.
    TraceResult<TraceInfoList> makeTraceInfoList();

    // One packet per "doAnalyse start" record, in their order.
    TraceResult<PacketTraceInfoList> makePacketTraceInfoList(const TraceInfoList& records);

    // One unit per hand-on record of the checker, in their order; packets must be
    // makePacketTraceInfoList over the same records. A hand-on whose unit no packet took still
    // makes the unit, with last packet number and last received time -1, and prints
    // "PacketTraceInfo is not found: msInfoNumber=<n>".
    TraceResult<MsTraceInfoList> makeMsTraceInfoList(const TraceInfoList& records,
                                                     const PacketTraceInfoList& packets);

    const std::shared_ptr<TraceFileInfo>& fileInfo() const noexcept { return fileInfo_; }

    // Events whose record holds event data instead of a time.
    static bool isTimeless(int32_t eventId) noexcept;
    static bool isPacketEvent(int32_t eventId) noexcept;
    static bool isMsEvent(int32_t eventId) noexcept;

  private:
    struct BufferIndex {
        int32_t value = -1;
    };
    struct RxState {
        BufferIndex video;
        BufferIndex audio;
        BufferIndex other;
    };

    BufferIndex& getPacketBufferIndex(int32_t rxId, int32_t kind);
    void fillTraceInfoList(TraceInfoList& list);
    void fillTraceInfo(TraceInfoList& list, int32_t position, int64_t previousTime);
    void applyPacketSpec(TraceInfoList& list, int32_t position, int32_t p16);
    void applyReceiveCallback(TraceInfoList& list, int32_t position, const TraceRecordBytes& bytes);
    // The packet spec the object holds, made its own first when the analysis did not make it.
    TraceSpecInfo& ownSpecOf(TraceObjectInfo& object);
    int32_t newestOfObject(int32_t traceId, std::initializer_list<int32_t> events) const;
    void fillPacket(const TraceInfoList& records, int32_t position, PacketTraceInfoList& packets);
    void fillUnit(const TraceInfoList& records, int32_t position,
                  const PacketTraceInfoList& packets, MsTraceInfoList& units);

    std::shared_ptr<TraceFileInfo> fileInfo_;
    std::ostream& out_;
    std::unique_ptr<TraceLookBack> lookBack_;
    std::unique_ptr<TimelineIndex> timelineIndex_;
    std::unordered_map<int32_t, RxState> rxStates_;
    // Position in fileInfo_->objects of the first object with each trace id.
    std::unordered_map<int32_t, size_t> objectByTraceId_;
    std::unordered_set<int32_t> reportedUnknownIds_;
    // Per receiver (trace id * 2, plus 1 for JPEG metadata): the delivery its last host
    // callback was matched with. A receiver calls the host in delivery order, but it records
    // a callback when the call ends, when later deliveries of the same size may already be
    // recorded: so a callback takes the oldest delivery of its size after the last one, not
    // the newest. A stop of the receiver ends its deliveries; positions of the current walk.
    std::unordered_map<int64_t, int32_t> deliveryCursors_;
    // The packet specs this analyser made, which it may change (a video packet spec's format
    // reaches the other kinds' packet specs of the stream); every other packet spec, the shared
    // none first, it only reads.
    std::unordered_map<const TraceSpecInfo*, std::shared_ptr<TraceSpecInfo>> ownSpecs_;
};

}  // namespace tamor
