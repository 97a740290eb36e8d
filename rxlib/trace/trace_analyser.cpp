/*
 * Turns a trace file's records into a TraceInfoList and fills in each entry by replaying the trace
 * in order. makeTraceInfoList lists the records oldest first, rotating a wrapped ring.
 * fillTraceInfoList then walks the list once: each record takes its object's current state
 * (receiver id from value, kind, name, packet spec), which START, NOW_RECEIVING, STOP and
 * PACKET_SPEC records change as the walk passes them. Each record is added to lookBack_ only after
 * it is filled, so the searches made while filling see only earlier records. Receive-callback
 * records copy their delivery's packet fields, and at the end all times are rebased to the trace
 * start.
 */
#include "rxlib/trace/trace_analyser.h"

#include <algorithm>
#include <new>
#include <string>

#include "rxlib/trace/progress_indicator.h"
#include "rxlib/trace/trace_pipeline_events.h"
#include "rxlib/trace/trace_record_bytes.h"

namespace tamor {

namespace {

// One leaked shared string that every record without a usable name shares.
const std::shared_ptr<const std::string>& nameError() {
    static const auto* name =
        new std::shared_ptr<const std::string>(std::make_shared<const std::string>("name error"));
    return *name;
}

bool isDispatcher(TraceClassId classId) {
    return classId == TraceClassId::UnicastPacketDispatcher ||
           classId == TraceClassId::MulticastPacketDispatcher;
}

// index() is the record's byte offset in the file's records, as stored by makeTraceInfoList.
TraceRecordBytes bytesOf(const TraceFileInfo& info, const TraceInfo& record) {
    return TraceRecordBytes{info.records.subspan(static_cast<size_t>(record.index())).first<16>()};
}

}  // namespace

// Records with these ids take the time of the record before them (see fillTraceInfo), so their own
// time field is never used as a time.
bool TraceAnalyser::isTimeless(int32_t eventId) noexcept {
    switch (eventId) {
        case 51:
        case 52:
        case 58:
        case 101:
        case 102:
        case 103:
        case 108:
        case 109:
        case 110:
        case 111:
        case 151:
        case 152:
        case 154:
        case 157:
        case 158:
            return true;
        default:
            return false;
    }
}

TraceAnalyser::TraceAnalyser(std::shared_ptr<TraceFileInfo> fileInfo, std::ostream& out)
    : TraceAnalyser(std::move(fileInfo), out, makeIndexedTraceLookBack(),
                    makeIndexedTimelineIndex()) {}

TraceAnalyser::TraceAnalyser(std::shared_ptr<TraceFileInfo> fileInfo, std::ostream& out,
                             std::unique_ptr<TraceLookBack> lookBack,
                             std::unique_ptr<TimelineIndex> timelineIndex)
    : fileInfo_(std::move(fileInfo)),
      out_(out),
      lookBack_(std::move(lookBack)),
      timelineIndex_(std::move(timelineIndex)) {
    rxStates_.reserve(8);
    const auto& objects = fileInfo_->objects;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The first object with an id wins, as a scan in array order would find it.
        if (objects[i]) {
            // Maps each trace id to its index in objects.
            objectByTraceId_.try_emplace(objects[i]->traceId, i);
        }
    }
}

TraceAnalyser::~TraceAnalyser() = default;

TraceAnalyser::BufferIndex& TraceAnalyser::getPacketBufferIndex(int32_t rxId, int32_t kind) {
    RxState& state = rxStates_[rxId];
    return kind == 1 ? state.video : kind == 2 ? state.audio : state.other;
}

TraceResult<TraceInfoList> TraceAnalyser::makeTraceInfoList() {
    try {
        const TraceFileInfo& info = *fileInfo_;
        const int64_t v = info.validCount;
        TraceInfoList list;
        // No whole record: an empty trace, whatever count the file announced.
        if (v > 0) {
            list.reserve(static_cast<size_t>(v));
            // n is the slot of the newest record. A count of 0 gives -1, so nothing is listed.
            int64_t n = static_cast<int64_t>(std::min<uint64_t>(info.count, INT64_MAX)) - 1;
            const auto make = [&](int64_t position) {
                const auto bytes = TraceRecordBytes{
                    info.records.subspan(static_cast<size_t>(position) * 16).first<16>()};
                // The byte offset position * 16 is kept as int32_t.
                list.emplace_back(bytes.rawTime(), bytes.traceId(), bytes.eventId(),
                                  static_cast<int32_t>(position * 16));
            };
            // Example: v = 4 and count = 6 give n = 5 % 4 = 1, so the order is 2, 3, 0, 1.
            if (n >= v) {
                // A ring that wrapped: the record after the newest comes first.
                n %= v;
                for (int64_t p = n + 1; p < v; ++p) {
                    make(p);
                }
            }
            for (int64_t p = 0; p <= n; ++p) {
                make(p);
            }
        }
        fillTraceInfoList(list);
        return list;
    } catch (const std::bad_alloc&) {
        // Both the reserve and the emplacements can throw bad_alloc, and either one is reported
        // here.
        return TraceFailure{TraceFailureKind::OutOfMemory, "No memory for the trace records."};
    }
}

void TraceAnalyser::fillTraceInfoList(TraceInfoList& list) {
    const TraceFileInfo& info = *fileInfo_;
    // Resetting the look-back and the cursors lets a second call start from a clean state.
    lookBack_->reset(list);
    deliveryCursors_.clear();
    // A timeless first record takes the start time, so after rebasing its time is 0.
    int64_t previousTime = info.startTime;
    ProgressIndicator progress("Trace information creating: ", static_cast<int32_t>(list.size()),
                               out_);
    for (size_t i = 0; i < list.size(); ++i) {
        fillTraceInfo(list, static_cast<int32_t>(i), previousTime);
        previousTime = list[i].time;
        lookBack_->add(static_cast<int32_t>(i));
        progress.update();
    }
    progress.finish();

    for (TraceInfo& r : list) {
        // Times become offsets from the trace start with wrapping arithmetic, and each wall time
        // is the start wall time plus that offset.
        r.time = wrapSub64(r.time, info.startTime);
        r.dateTime = TraceInstant(std::chrono::nanoseconds(
            wrapAdd64(info.startDateTime.time_since_epoch().count(), r.time)));
        // A receivedTime of 0 or below was never set. -1 marks it as not seen.
        if (r.receivedTime > 0) {
            r.receivedTime = wrapSub64(r.receivedTime, info.startTime);
            r.receivedDateTime = TraceInstant(std::chrono::nanoseconds(
                wrapAdd64(info.startDateTime.time_since_epoch().count(), r.receivedTime)));
        } else {
            r.receivedTime = -1;
        }
    }
}

void TraceAnalyser::fillTraceInfo(TraceInfoList& list, int32_t position, int64_t previousTime) {
    TraceInfo& r = list[static_cast<size_t>(position)];
    const TraceRecordBytes bytes = bytesOf(*fileInfo_, r);
    if (isTimeless(r.eventId())) {
        r.time = previousTime;
    }
    const auto found = objectByTraceId_.find(r.traceId());
    if (found == objectByTraceId_.end()) {
        // One record the walk cannot place does not spoil the others: it keeps its place with
        // no object state.
        if (reportedUnknownIds_.insert(r.traceId()).second) {
            out_ << "TraceObjectInfo is not found: traceId=" << r.traceId() << '\n';
        }
        r.name = nameError();
        return;
    }
    TraceObjectInfo& object = *fileInfo_->objects[found->second];
    // START and NOW_RECEIVING set the receiver id from p32 and give the object a new name object
    // and an unknown spec. Records from here on share that name, apart from earlier sessions.
    if (r.eventId() == 0 || r.eventId() == 2) {
        object.setValue(bytes.p32());
        object.setName(std::make_shared<const std::string>(object.getName()));
        object.setSpec(TraceSpecInfo::none());
    }
    auto name = object.name();
    r.name = name ? std::move(name) : nameError();
    // A value of -1 means the object is not receiving.
    r.rxId = object.value();
    r.mediaType = object.kind;
    r.spec = object.spec();

    switch (r.eventId()) {
        case 0:
            // A dispatcher's START begins offset tracking at 0. While the offset is -1, packets
            // get no packetIndex.
            if (isDispatcher(object.classId)) {
                getPacketBufferIndex(r.rxId, r.mediaType).value = 0;
            }
            break;
        case 1:
            // STOP moves both delivery cursors, the plain one and the JPEG-meta one, to itself.
            // Later callbacks then match only deliveries recorded after it.
            deliveryCursors_[int64_t{r.traceId()} * 2] = position;
            deliveryCursors_[int64_t{r.traceId()} * 2 + 1] = position;
            object.setValue(-1);
            object.setName(nullptr);
            object.setSpec(TraceSpecInfo::none());
            break;
        case 3:
            applyPacketSpec(list, position, bytes.p16());
            break;
        case 4: {
            r.receivedTime = r.time;
            r.packetSize = bytes.p32();
            BufferIndex& ring = getPacketBufferIndex(r.rxId, r.mediaType);
            if (ring.value != -1) {
                r.packetIndex = ring.value;
                // Packets lie at 4-byte boundaries.
                ring.value =
                    static_cast<int32_t>(static_cast<uint32_t>(ring.value) +
                                         ((static_cast<uint32_t>(r.packetSize) + 3U) & ~3U));
            }
            break;
        }
        case 5:
            getPacketBufferIndex(r.rxId, r.mediaType).value = 0;
            break;
        case 7:
            applyReceiveCallback(list, position, bytes);
            break;
        default:
            decodePipelineEvent(list, position, bytes, *lookBack_);
            break;
    }
}

// The newest position of any listed event for the object. A negative result means none was found.
int32_t TraceAnalyser::newestOfObject(int32_t traceId,
                                      std::initializer_list<int32_t> events) const {
    int32_t newest = -1;
    for (int32_t e : events) {
        newest = std::max(newest, lookBack_->ofObject(traceId, e));
    }
    return newest;
}

void TraceAnalyser::applyPacketSpec(TraceInfoList& list, int32_t position, int32_t p16) {
    TraceInfo& r = list[static_cast<size_t>(position)];
    // ownSpecs_ keys each spec by its address, which lets ownSpecOf tell the specs made here from
    // shared ones.
    auto spec = std::make_shared<TraceSpecInfo>(TraceSpecInfo::unpack(p16, r.mediaType));
    ownSpecs_.emplace(spec.get(), spec);
    for (const auto& object : fileInfo_->objects) {
        // Every object on the same receiver and kind takes the spec, and its newest START or
        // NOW_RECEIVING record is patched so the session's first record shows it.
        if (object && object->value() == r.rxId && object->kind == r.mediaType) {
            object->setSpec(spec);
            const int32_t start = newestOfObject(object->traceId, {0, 2});
            if (start >= 0) {
                list[static_cast<size_t>(start)].spec = spec;
            }
        }
    }
    // A video spec passes its format to the receiver's other kinds. applyReceiveCallback reads it
    // to spot JPEG meta (kind 3 with videoFormat 3).
    if (r.mediaType == 1) {
        for (const auto& object : fileInfo_->objects) {
            if (object && object->value() == r.rxId && object->kind != 1) {
                ownSpecOf(*object).videoFormat = spec->format;
            }
        }
    }
    // The newest PA_DO_ANALYSE_START (50) record of the same object also takes the spec.
    const int32_t analyse = newestOfObject(r.traceId(), {50});
    if (analyse >= 0) {
        list[static_cast<size_t>(analyse)].spec = spec;
    }
}

// Returns a spec that can be written. One made here is written in place, so every record and
// object holding it sees the change.
TraceSpecInfo& TraceAnalyser::ownSpecOf(TraceObjectInfo& object) {
    const auto held = object.spec();
    const auto own = ownSpecs_.find(held.get());
    if (own != ownSpecs_.end()) {
        return *own->second;
    }
    // The shared none, or a packet spec the analysis did not make: never written through, so
    // records and objects that share it keep what they hold.
    auto copy = std::make_shared<TraceSpecInfo>(*held);
    ownSpecs_.emplace(copy.get(), copy);
    object.setSpec(copy);
    return *copy;
}

void TraceAnalyser::applyReceiveCallback(TraceInfoList& list, int32_t position,
                                         const TraceRecordBytes& bytes) {
    TraceInfo& r = list[static_cast<size_t>(position)];
    // value1 is the low 24 bits of p48, and the delivery key is p32 shifted right by 8.
    r.value1 = static_cast<int32_t>(bytes.p48() & 0xFF'FFFF);
    const int32_t key = bytes.p32() >> 8;
    const bool jpegMeta = r.mediaType == 3 && r.spec->videoFormat == 3;
    const int64_t cursorKey = int64_t{r.traceId()} * 2 + (jpegMeta ? 1 : 0);
    const auto cursor = deliveryCursors_.find(cursorKey);
    const int32_t after = cursor == deliveryCursors_.end() ? -1 : cursor->second;
    // JPEG meta matches deliveries of event 156 on the video kind (1). Other calls match event 155
    // on their own kind. The search starts after the cursor, so deliveries are paired with calls
    // in order and none is used twice.
    const int32_t found =
        jpegMeta ? lookBack_->oldestDeliveryAfter(r.rxId, 1, 156, key, after)
                 : lookBack_->oldestDeliveryAfter(r.rxId, r.mediaType, 155, key, after);
    // A call starts after its delivery was recorded; when the oldest candidate came later,
    // this call's delivery is not in the trace (a trace started or wrapped behind it).
    if (found < 0 || list[static_cast<size_t>(found)].time > r.time) {
        return;
    }
    // Moving the cursor to the match makes the next call of this object and path search only later
    // deliveries.
    deliveryCursors_[cursorKey] = found;
    const TraceInfo& from = list[static_cast<size_t>(found)];
    r.receivedTime = from.receivedTime;
    r.packetSize = from.packetSize;
    r.packetIndex = from.packetIndex;
    r.seqNo = from.seqNo;
    r.hasSeqNo = from.hasSeqNo;
    r.pts = from.pts;
    r.packetNumber = from.packetNumber;
    r.seqNoBase = from.seqNoBase;
    r.hasSeqNoBase = from.hasSeqNoBase;
    r.fecBlockSize = from.fecBlockSize;
    r.curMs = from.curMs;
    r.totalMs = from.totalMs;
    r.padding = from.padding;
    r.msInfoNumber = from.msInfoNumber;
    r.lossPacket = from.lossPacket;
    r.dataSize = key;
}

}  // namespace tamor
