// The packet and media-unit timelines of TraceAnalyser.
#include <new>
#include <optional>
#include <string_view>

#include "rxlib/trace/progress_indicator.h"
#include "rxlib/trace/trace_analyser.h"
#include "rxlib/trace/trace_pipeline_events.h"

namespace tamor {

// Records of these events update packet entries in fillPacket; 50 creates the entry.
bool TraceAnalyser::isPacketEvent(int32_t eventId) noexcept {
    switch (eventId) {
        case 50:
        case 53:
        case 54:
        case 100:
        case 104:
        case 105:
        case 106:
        case 107:
        case 112:
        case 113:
        case 114:
        case 115:
        case 200:
        case 201:
            return true;
        default:
            return false;
    }
}

// Records of these events update media-unit entries in fillUnit; 105, 106, 112 and 114 create one,
// while 113 only marks an existing one.
bool TraceAnalyser::isMsEvent(int32_t eventId) noexcept {
    switch (eventId) {
        case 7:
        case 105:
        case 106:
        case 112:
        case 113:
        case 114:
        case 150:
        case 153:
        case 155:
        case 220:
        case 221:
            return true;
        default:
            return false;
    }
}

namespace {

bool applies(const TraceInfo& r, bool (*listed)(int32_t) noexcept) {
    // Only records whose receivedTime and packetNumber are both set, that is not -1, are used.
    return r.receivedTime != -1 && r.packetNumber != -1 && listed(r.eventId());
}

std::optional<std::string_view> blockOutcome(int32_t eventId) {
    // 106 and 112 share one outcome; every other event gives none.
    switch (eventId) {
        case 106:
        case 112:
            return FEC_RECOVERED;
        case 113:
            return FEC_RECOVERED_FAILED;
        case 114:
            return FEC_CANT_RECOVER;
        default:
            return std::nullopt;
    }
}

}  // namespace

TraceResult<PacketTraceInfoList> TraceAnalyser::makePacketTraceInfoList(
    const TraceInfoList& records) {
    try {
        PacketTraceInfoList packets;
        // Each position is added to the look-back only after it is processed, so lookups from
        // record i see only earlier records.
        lookBack_->reset(records);
        timelineIndex_->resetPackets(packets);
        ProgressIndicator progress(
            "Trace packet information creating: ", static_cast<int32_t>(records.size()), out_);
        for (size_t i = 0; i < records.size(); ++i) {
            progress.update();
            if (applies(records[i], &isPacketEvent)) {
                fillPacket(records, static_cast<int32_t>(i), packets);
            }
            lookBack_->add(static_cast<int32_t>(i));
        }
        progress.finish();
        return packets;
    } catch (const std::bad_alloc&) {
        return TraceFailure{TraceFailureKind::OutOfMemory, "No memory for the packet list."};
    }
}

void TraceAnalyser::fillPacket(const TraceInfoList& records, int32_t position,
                               PacketTraceInfoList& packets) {
    const TraceInfo& r = records[static_cast<size_t>(position)];
    const int32_t event = r.eventId();
    if (event == 50) {
        // A 50 record opens a packet, and the index learns its position so that findPacket can
        // reach it.
        packets.emplace_back(r);
        timelineIndex_->addPacket(static_cast<int32_t>(packets.size() - 1));
        packets.back().paStartTime = r.time;
        return;
    }
    int64_t key = r.packetNumber;
    // For hand-on events the key is the packetNumber of this object's newest earlier 100 record;
    // without such a record nothing is updated.
    if (event == 105 || event == 106 || event == 112 || event == 113 || event == 114) {
        const int32_t check = lookBack_->ofObject(r.traceId(), 100);
        if (check < 0) {
            return;
        }
        key = records[static_cast<size_t>(check)].packetNumber;
    }
    const int32_t found = timelineIndex_->findPacket(r.rxId, r.mediaType, key);
    // A missing packet is only reported to out_; the build goes on.
    if (found < 0) {
        out_ << "PacketTraceInfo is not found: packetNum=" << key << '\n';
        return;
    }
    PacketTraceInfo& p = packets[static_cast<size_t>(found)];
    // Each member that forBlock yields between this record's seqNoBase and the found packet's
    // seqNo gets the block's msInfoNumber, base and outcome; 105 and 106 pass includeHigh true,
    // and 112 to 114 pass false.
    const auto markBlock = [&](bool includeHigh) {
        const auto outcome = blockOutcome(event);
        timelineIndex_->forBlock(r.rxId, r.mediaType, r.seqNoBase, p.seqNo, includeHigh,
                                 [&](int32_t member) {
                                     PacketTraceInfo& m = packets[static_cast<size_t>(member)];
                                     m.msInfoNumber = r.msInfoNumber;
                                     m.seqNoBase = r.seqNoBase;
                                     m.hasSeqNoBase = r.hasSeqNoBase;
                                     // For 105 the outcome is empty, so its members' fecResult is
                                     // reset.
                                     m.fecResult = outcome;
                                 });
    };
    switch (event) {
        case 53:
        case 54:
            p.paEndTime = r.time;
            break;
        case 100:
            p.cdStartTime = r.time;
            break;
        case 104:
            p.cdEndTime = r.time;
            break;
        case 105:
        case 106:
            p.cdEndTime = r.time;
            markBlock(true);
            break;
        case 107:
            p.cdEndTime = r.time;
            p.seqNoBase = r.seqNoBase;
            p.hasSeqNoBase = r.hasSeqNoBase;
            break;
        case 112:
        case 113:
        case 114:
            // The checked packet already belongs to the next block.
            markBlock(false);
            break;
        case 115:
            p.cdDeferTime = r.time;
            break;
        case 200:
            p.ddStartTime = r.time;
            break;
        case 201:
            p.ddEndTime = r.time;
            break;
        default:
            break;
    }
}

TraceResult<MsTraceInfoList> TraceAnalyser::makeMsTraceInfoList(
    const TraceInfoList& records, const PacketTraceInfoList& packets) {
    try {
        MsTraceInfoList units;
        lookBack_->reset(records);
        // The packet list feeds the unit index, and fillUnit copies packet facts from it into new
        // units.
        timelineIndex_->resetUnits(packets, units);
        ProgressIndicator progress(
            "Trace ms information creating: ", static_cast<int32_t>(records.size()), out_);
        for (size_t i = 0; i < records.size(); ++i) {
            progress.update();
            if (applies(records[i], &isMsEvent)) {
                fillUnit(records, static_cast<int32_t>(i), packets, units);
            }
            lookBack_->add(static_cast<int32_t>(i));
        }
        progress.finish();
        return units;
    } catch (const std::bad_alloc&) {
        return TraceFailure{TraceFailureKind::OutOfMemory, "No memory for the media-unit list."};
    }
}

void TraceAnalyser::fillUnit(const TraceInfoList& records, int32_t position,
                             const PacketTraceInfoList& packets, MsTraceInfoList& units) {
    const TraceInfo& r = records[static_cast<size_t>(position)];
    const int32_t event = r.eventId();
    // These four events open a unit with the facts of the packet that the index links to its
    // msInfoNumber.
    if (event == 105 || event == 106 || event == 112 || event == 114) {
        const int32_t packet = timelineIndex_->packetOfUnit(r.rxId, r.mediaType, r.msInfoNumber);
        if (packet < 0) {
            // The unit is still reported, without the packet's facts.
            out_ << "PacketTraceInfo is not found: msInfoNumber=" << r.msInfoNumber << '\n';
            units.emplace_back(r);
        } else {
            units.emplace_back(r, packets[static_cast<size_t>(packet)]);
        }
        // The unit is indexed right away, so later events of it find it by stream, kind and
        // msInfoNumber.
        timelineIndex_->addUnit(static_cast<int32_t>(units.size() - 1));
        MsTraceInfo& m = units.back();
        m.requestTime = r.time;
        m.fecResult = blockOutcome(event);
        return;
    }
    // Other events look up an existing unit; the key defaults to this record's msInfoNumber and
    // the kind to its media type.
    int64_t key = r.msInfoNumber;
    int32_t kind = r.mediaType;
    bool jpegMeta = false;
    if (event == 155) {
        // 155 uses the msInfoNumber of this object's newest 150 record instead of its own.
        const int32_t start = lookBack_->ofObject(r.traceId(), 150);
        if (start < 0) {
            return;
        }
        key = records[static_cast<size_t>(start)].msInfoNumber;
    } else if (event == 7) {
        // The walk matched the call with its delivery and copied that delivery's unit number.
        jpegMeta = r.mediaType == 3 && r.spec->videoFormat == 3;
        // A metadata record (kind 3) whose videoFormat is 3 is filed under the video unit (kind 1)
        // and fills the separate JpgMeta times; records with a negative dataSize are skipped.
        if (r.dataSize < 0) {
            return;
        }
        if (jpegMeta) {
            kind = 1;
        }
    }
    const int32_t found = timelineIndex_->findUnit(r.rxId, kind, static_cast<int32_t>(key));
    if (found < 0) {
        out_ << "MsTraceInfo is not found: msInfoNumber=" << key << '\n';
        return;
    }
    MsTraceInfo& m = units[static_cast<size_t>(found)];
    switch (event) {
        case 113:
            // 113 only overrides the outcome that the unit got when it was opened.
            m.fecResult = FEC_RECOVERED_FAILED;
            break;
        case 150:
            m.rdStartTime = r.time;
            break;
        case 153:
            m.rdEndTime = r.time;
            break;
        case 155:
            m.rdEndTime = r.time;
            m.outputSize = r.dataSize;
            // The lossPacket count of a 155 record becomes the unit's fecFailCount.
            m.fecFailCount = r.lossPacket;
            break;
        case 220:
            m.frStartTime = r.time;
            break;
        case 221:
            m.frEndTime = r.time;
            break;
        case 7:
            if (jpegMeta) {
                m.onReceiveStartTimeJpgMeta = r.time;
                // The end is the start plus value1, added with 64-bit wrap-around.
                m.onReceiveEndTimeJpgMeta = wrapAdd64(r.time, r.value1);
            } else {
                m.onReceiveStartTime = r.time;
                m.onReceiveEndTime = wrapAdd64(r.time, r.value1);
            }
            break;
        default:
            break;
    }
}

}  // namespace tamor
