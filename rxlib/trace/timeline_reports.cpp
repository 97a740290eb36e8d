// The packet and media-unit CSVs: one row per packet and per unit, each stage time as ns since
// the trace start, local wall-clock time and the time since the stage before.
#include <cstdint>
#include <iostream>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "rxlib/pf/platform_file.h"
#include "rxlib/trace/progress_indicator.h"
#include "rxlib/trace/trace_file_writer.h"
#include "rxlib/trace/trace_report_cells.h"

namespace tamor {

namespace {

constexpr std::string_view kPacketHeader =
    "rxId,media,pkt no,ms/pp,received,,pkt size,seq no,seq no base,pts,ms no,fr,"
    "pa st,,,pa ed,,,dd st,,,dd ed,,,cd st,,,cd ed,,,cd defer,\n";

constexpr std::string_view kMsHeader =
    "rxId,media,ms no,first pkt no,last pkt no,seq no base,pts,fec size,total ms,padding,"
    "data size,fec fail,first received,,last received,,req time,,fr st,,,fr ed,,,rd st,,,"
    "rd ed,,,on receive st,,,on receive ed,,,on receive st(jpg meta),,,"
    "on receive ed(jpg meta),,\n";

// Builds rows whose stage times are given since the trace start.
class TimelineRow {
  public:
    explicit TimelineRow(TraceInstant start) : start_(start) {}

    CsvRow& cells() { return row_; }

    // Two cells: t and its wall-clock time; "-" twice when t was not seen.
    void addTime(int64_t t) {
        if (t < 0) {
            row_.addInvalid(2);
            return;
        }
        row_.addRaw(t);
        // A start read from a file may lie near the end of the instant's range: saturate.
        int64_t at = 0;
        if (__builtin_add_overflow(start_.time_since_epoch().count(), t, &at)) {
            at = INT64_MAX;
        }
        time_.appendTo(row_.openCell(), TraceInstant(std::chrono::nanoseconds(at)));
    }
    // Three cells: as above, then t - base ("-" when negative or t was not seen).
    void addTime(int64_t t, int64_t base) {
        addTime(t);
        if (t < 0) {
            row_.addInvalid(1);
        } else {
            int64_t since = 0;
            row_.addLong(__builtin_sub_overflow(t, base, &since) ? INT64_MAX : since);
        }
    }

  private:
    TraceInstant start_;
    CsvRow row_;
    LocalTimeText time_;
};

struct UnitKey {
    int32_t rxId;
    int32_t mediaType;
    int32_t msInfoNumber;
    bool operator==(const UnitKey&) const = default;
};

struct UnitKeyHash {
    size_t operator()(const UnitKey& k) const noexcept {
        const uint64_t a = static_cast<uint32_t>(k.rxId) * 0x9E3779B97F4A7C15ULL;
        const uint64_t b = static_cast<uint32_t>(k.mediaType) * 0xC2B2AE3D27D4EB4FULL;
        return static_cast<size_t>(a ^ b ^ static_cast<uint32_t>(k.msInfoNumber));
    }
};

// The first unit of each receiver, kind and number, in list order.
class UnitIndex {
  public:
    explicit UnitIndex(const MsTraceInfoList& units) {
        first_.reserve(units.size());
        for (const MsTraceInfo& unit : units) {
            first_.try_emplace(UnitKey{unit.rxId, unit.mediaType, unit.msInfoNumber}, &unit);
        }
    }
    const MsTraceInfo* find(const PacketTraceInfo& p) const {
        const auto it = first_.find(UnitKey{p.rxId, p.mediaType, p.msInfoNumber});
        return it != first_.end() ? it->second : nullptr;
    }

  private:
    std::unordered_map<UnitKey, const MsTraceInfo*, UnitKeyHash> first_;
};

// "ms" or "pp" for the packet's place in its FEC block, "-" when it cannot be told. Full
// sequence numbers may be negative, -1 among them (rollover count 255), so what was never set is
// told by its flag, not by its value.
std::string_view slotClass(const PacketTraceInfo& p, const UnitIndex& units) {
    if (!p.hasSeqNo || !p.hasSeqNoBase) {
        return "-";
    }
    if (p.msInfoNumber < 0) {
        return "pp";
    }
    const MsTraceInfo* unit = units.find(p);
    if (unit == nullptr) {
        std::cout << "MsTraceInfo is not found: msInfoNumber=" << p.msInfoNumber << '\n';
        return "-";
    }
    // A parity count that is unknown, or capped by the record's field, cannot place the packet.
    const TraceSpecInfo& spec = p.packetSpec ? *p.packetSpec : TraceSpecInfo::NONE;
    if (!spec.parityExact()) {
        return "-";
    }
    const int64_t position = p.seqNo - p.seqNoBase;
    return position < unit->fecBlockSize - spec.parity ? "ms" : "pp";
}

void addOutcome(CsvRow& row, const std::optional<std::string_view>& outcome) {
    if (outcome) {
        row.addText(*outcome);
    } else {
        row.addEmpty(1);
    }
}

const std::string& packetRow(TimelineRow& b, const PacketTraceInfo& p, const UnitIndex& units) {
    CsvRow& row = b.cells();
    row.clear();
    row.addInt(p.rxId);
    row.addInt(p.mediaType);
    row.addLong(p.packetNum);
    row.addText(slotClass(p, units));
    b.addTime(p.receivedTime);
    row.addInt(p.packetSize);
    row.addLong(p.seqNo);
    row.addLong(p.seqNoBase);
    row.addLong(p.pts);
    row.addInt(p.msInfoNumber);
    addOutcome(row, p.fecResult);
    b.addTime(p.paStartTime, p.receivedTime);
    b.addTime(p.paEndTime, p.paStartTime);
    b.addTime(p.ddStartTime, p.paEndTime);
    b.addTime(p.ddEndTime, p.ddStartTime);
    // A packet that was not decrypted went from the analyser straight to the checker.
    b.addTime(p.cdStartTime, p.ddEndTime == -1 ? p.paEndTime : p.ddEndTime);
    b.addTime(p.cdEndTime, p.cdStartTime);
    b.addTime(p.cdDeferTime);
    return row.text();
}

const std::string& msRow(TimelineRow& b, const MsTraceInfo& m) {
    CsvRow& row = b.cells();
    row.clear();
    row.addInt(m.rxId);
    row.addInt(m.mediaType);
    row.addInt(m.msInfoNumber);
    row.addLong(m.firstPacketNum);
    row.addLong(m.lastPacketNum);
    row.addLong(m.seqNoBase);
    row.addLong(m.pts);
    row.addInt(m.fecBlockSize);
    row.addInt(m.totalMs);
    row.addInt(m.padding);
    row.addInt(m.outputSize);
    if (m.fecResult) {
        row.addText(*m.fecResult);
    } else {
        row.addInt(m.fecFailCount);
    }
    b.addTime(m.firstReceivedTime);
    b.addTime(m.lastReceivedTime);
    b.addTime(m.requestTime);
    b.addTime(m.frStartTime, m.requestTime);
    b.addTime(m.frEndTime, m.frStartTime);
    // Without FEC recovery the restorer follows the checker's request.
    b.addTime(m.rdStartTime, m.frEndTime == -1 ? m.requestTime : m.frEndTime);
    b.addTime(m.rdEndTime, m.rdStartTime);
    b.addTime(m.onReceiveStartTime, m.rdEndTime);
    b.addTime(m.onReceiveEndTime, m.onReceiveStartTime);
    b.addTime(m.onReceiveStartTimeJpgMeta, m.rdEndTime);
    b.addTime(m.onReceiveEndTimeJpgMeta, m.onReceiveStartTimeJpgMeta);
    return row.text();
}

}  // namespace

int32_t TraceFileWriter::writePacketTraceFile(PlatformFile& file,
                                              const PacketTraceInfoList& packets,
                                              TraceInstant startDateTime,
                                              const MsTraceInfoList& units) {
    ProgressIndicator progress("Trace packet information writing: ",
                               static_cast<int32_t>(packets.size()));
    int32_t failedWrites = file.write(kPacketHeader) < 0 ? 1 : 0;
    const UnitIndex index(units);
    TimelineRow builder(startDateTime);
    for (const PacketTraceInfo& packet : packets) {
        failedWrites += file.write(packetRow(builder, packet, index)) < 0 ? 1 : 0;
        progress.update();
    }
    progress.finish();
    return failedWrites;
}

int32_t TraceFileWriter::writeMsTraceFile(PlatformFile& file, const MsTraceInfoList& units,
                                          TraceInstant startDateTime) {
    ProgressIndicator progress("Trace ms information writing: ",
                               static_cast<int32_t>(units.size()));
    int32_t failedWrites = file.write(kMsHeader) < 0 ? 1 : 0;
    TimelineRow builder(startDateTime);
    for (const MsTraceInfo& unit : units) {
        failedWrites += file.write(msRow(builder, unit)) < 0 ? 1 : 0;
        progress.update();
    }
    progress.finish();
    return failedWrites;
}

std::string TraceFileWriter::dateTimeStr(TraceInstant instant) {
    return LocalTimeText()(instant);
}

}  // namespace tamor
