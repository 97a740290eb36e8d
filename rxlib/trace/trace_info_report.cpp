// The trace-information CSV: one row per decoded record whose event has a name.
#include <array>
#include <iostream>
#include <string_view>

#include "rxlib/pf/platform_file.h"
#include "rxlib/trace/progress_indicator.h"
#include "rxlib/trace/trace_file_writer.h"
#include "rxlib/trace/trace_report_cells.h"

namespace tamor {

namespace {

// 28 columns. Each unnamed cell holds the wall-clock text of the raw nanosecond value before it.
// The second index/size pair holds the source-data index and size.
constexpr std::string_view kHeader =
    "time,,tag,rxId,media,event,received,,pkt size,index,seq no,pts,pkt no,index,size,"
    "ms/pp idx,ms/pp size,seq no base,fec block,cur ms,total ms,padding,loss,lastMs,Ambiguous,"
    "ms no,data size,loss packet\n";

using EventNames = std::array<std::string_view, 256>;

// Event ids without a name stay empty views; row() treats an empty name as a record to leave out.
constexpr EventNames makeEventNames() {
    EventNames n{};
    n[0] = "start";
    n[1] = "stop";
    n[2] = "now receiving";
    n[4] = "packet received";
    n[5] = "packet buffer looped";
    n[6] = "ms/pp buffer looped";
    n[7] = "call onReceiveData";
    n[50] = "doAnalyse start";
    n[53] = "request CheckData";
    n[54] = "request DataDecryptor";
    n[55] = "doAnalyse end(no header)";
    n[56] = "doAnalyse end(not first packet)";
    n[57] = "doAnalyse end(dup audio)";
    n[58] = "copy to ms/pp buffer";
    n[59] = "packet loss";
    n[100] = "doCheck start";
    n[101] = "new fec block";
    n[102] = "append data to fec";
    n[103] = "append data to fec failed";
    n[104] = "doCheck end";
    n[105] = "request RestoreData";
    n[106] = "request FecRecover";
    n[107] = "doCheck end(ignore pp)";
    n[108] = "put padding";
    n[109] = "put padding(ignore pp)";
    n[110] = "put padding failed";
    n[111] = "put padding overflow";
    n[112] = "request RestoreData(in padding)";
    n[113] = "request RestoreData(fec recover failed)";
    n[114] = "request RestoreData(can't fec recover)";
    n[115] = "defer packet";
    n[116] = "decrypt failed";
    n[150] = "doRestore start";
    n[151] = "init data";
    n[152] = "drop data";
    n[153] = "append to data";
    n[154] = "append to data failed";
    n[155] = "onReceiveData";
    n[156] = "onReceiveData(meta)";
    n[157] = "Jpeg slice error";
    n[158] = "Meta Slice error";
    n[159] = "wait call onReceiveData";
    n[160] = "defer ms";
    n[200] = "doDecrypt start";
    n[201] = "doDecrypt end";
    n[202] = "doDecrypt end(seq no error)";
    n[220] = "doRecover start";
    n[221] = "doRecover end";
    return n;
}

// Built at compile time, so the name lookup needs no start-up work.
constexpr EventNames kEventNames = makeEventNames();

// Ids outside 0..255, such as 300 or -1, get an empty name and are left out the same way as
// unnamed events.
std::string_view eventName(int32_t eventId) {
    return eventId >= 0 && eventId < 256 ? kEventNames[static_cast<size_t>(eventId)]
                                         : std::string_view();
}

// Only these two classes get an invalid rxId cell for a known object.
bool isDispatcher(TraceClassId id) {
    return id == TraceClassId::UnicastPacketDispatcher ||
           id == TraceClassId::MulticastPacketDispatcher;
}

// Builds the rows of one report; keeps the time text of the last second between rows.
class TraceInfoRows {
  public:
    // The row of record, or empty when its event has no name. object: the record's traced
    // object, null when the object table has none.
    const std::string* row(const TraceInfo& r, const TraceObjectInfo* object) {
        // Checked before anything is written, so a skipped record leaves no partial cells in the
        // buffer.
        const std::string_view name = eventName(r.eventId());
        if (name.empty()) {
            return nullptr;
        }
        // The buffer is reused across records, so the pointer row() returns is valid only until
        // the next call to row().
        row_.clear();
        row_.addRaw(r.time);
        time_.appendTo(row_.openCell(), r.dateTime);
        // A null name gives an empty tag cell instead of being dereferenced.
        row_.addText(r.name ? std::string_view(*r.name) : std::string_view());
        // A record whose traced object is missing gets the same invalid rxId cell as a dispatcher
        // record.
        if (object == nullptr || isDispatcher(object->classId)) {
            row_.addInvalid(1);  // a dispatcher serves several receivers
        } else {
            row_.addRaw(r.rxId);
        }
        row_.addRaw(r.mediaType);
        row_.addText(name);
        addEventCells(r);
        return &row_.text();
    }

  private:
    // A negative receivedTime (-1 after the list pass when unseen) makes both the raw cell and the
    // clock cell invalid. This keeps later columns aligned.
    void addReceivedTime(const TraceInfo& r) {
        if (r.receivedTime < 0) {
            row_.addInvalid(2);
            return;
        }
        row_.addRaw(r.receivedTime);
        time_.appendTo(row_.openCell(), r.receivedDateTime);
    }
    // Fills columns 7-13: received time and its clock text, packet size, packet index, seq no, pts
    // and packet number.
    void addPacketInfo(const TraceInfo& r) {
        addReceivedTime(r);
        row_.addInt(r.packetSize);
        row_.addInt(r.packetIndex);
        row_.addLong(r.seqNo);
        row_.addLong(r.pts);
        row_.addLong(r.packetNumber);
    }
    // Fills columns 18-22 when packet info and four spacer cells come before it.
    void addFecInfo(const TraceInfo& r) {
        row_.addLong(r.seqNoBase);
        row_.addInt(r.fecBlockSize);
        row_.addInt(r.curMs);
        row_.addInt(r.totalMs);
        row_.addInt(r.padding);
    }
    // Adds columns 23-26 after the block: loss, lastMs, Ambiguous and ms no.
    void addFecCompleteInfo(const TraceInfo& r) {
        addFecInfo(r);
        row_.addInt(r.loss);
        row_.addBool(r.lastMs);
        row_.addBool(r.ambiguous);
        row_.addInt(r.msInfoNumber);
    }
    // Columns 14-26 of a media-slice hand-on: the ring place, then the block and its loss.
    void addHandOn(const TraceInfo& r) {
        addPacketInfo(r);
        row_.addEmpty(2);
        row_.addInt(r.msPpIndex);
        row_.addInt(r.msPpSize);
        addFecCompleteInfo(r);
    }
    // Columns 7-22 of the stages that name a block: packet, four empty cells, block.
    void addPacketAndBlock(const TraceInfo& r) {
        addPacketInfo(r);
        row_.addEmpty(4);
        addFecInfo(r);
    }

    // Each case must emit its cells in column order, and the addEmpty counts keep later values
    // under the right header. For example, case 59 writes 6 common cells, 7 packet cells and 15
    // empty ones, so value1 lands in column 29.
    void addEventCells(const TraceInfo& r) {
        switch (r.eventId()) {
            case 0:
            case 2: {
                // The 22 empty cells fill columns 7-28, so the five spec values follow in columns
                // 29-33, beyond the header's named columns.
                row_.addEmpty(22);
                // A null spec pointer falls back to NONE, so the five spec cells are always
                // written.
                const TraceSpecInfo& spec = r.spec ? *r.spec : TraceSpecInfo::NONE;
                row_.addInt(spec.format);
                row_.addInt(spec.parity);
                row_.addInt(spec.cryptAlgo);
                row_.addInt(spec.keyLength);
                row_.addInt(spec.auth);
                break;
            }
            // At reception only the receive time, packet size and packet index are filled, in
            // columns 7-10.
            case 4:
                addReceivedTime(r);
                row_.addInt(r.packetSize);
                row_.addInt(r.packetIndex);
                break;
            // After the packet and block cells (7-22) and four spacers, dataSize and lossPacket
            // fill columns 27-28 and value1 goes in column 29.
            case 7:
                addPacketAndBlock(r);
                row_.addEmpty(4);
                row_.addInt(r.dataSize);
                row_.addInt(r.lossPacket);
                row_.addRaw(r.value1);
                break;
            case 50:
            case 53:
            case 54:
            case 55:
            case 56:
            case 57:
            case 100:
            case 116:
            case 200:
            case 202:
                addPacketInfo(r);
                break;
            // srcIndex and srcSize take the second index/size pair, columns 14-15, and the ms/pp
            // pair takes 16-17.
            case 58:
            case 102:
            case 103:
                addPacketInfo(r);
                row_.addInt(r.srcIndex);
                row_.addInt(r.srcSize);
                row_.addInt(r.msPpIndex);
                row_.addInt(r.msPpSize);
                break;
            case 59:
            case 115:
            case 201:
                addPacketInfo(r);
                row_.addEmpty(15);
                row_.addRaw(r.value1);
                break;
            case 101:
            case 107:
                addPacketAndBlock(r);
                break;
            // Same layout as events 59, 115 and 201, with value2 added in column 30.
            case 104:
                addPacketInfo(r);
                row_.addEmpty(15);
                row_.addRaw(r.value1);
                row_.addRaw(r.value2);
                break;
            case 105:
            case 106:
            case 112:
            case 113:
            case 114:
            case 160:
            case 220:
                addHandOn(r);
                break;
            // loss goes in column 23. Five spacers then skip columns 24-28, so value1 and value2
            // land in columns 29-30.
            case 108:
            case 109:
            case 110:
            case 111:
                addPacketInfo(r);
                row_.addEmpty(2);
                row_.addInt(r.msPpIndex);
                row_.addInt(r.msPpSize);
                addFecInfo(r);
                row_.addRaw(r.loss);
                row_.addEmpty(5);
                row_.addRaw(r.value1);
                row_.addRaw(r.value2);
                break;
            // One empty data-size cell (27) puts lossPacket under loss packet in column 28.
            case 150:
                addHandOn(r);
                row_.addEmpty(1);
                row_.addRaw(r.lossPacket);
                break;
            // Six spacers cover columns 23-28, putting slicePts in column 29 and value1 in column
            // 30.
            case 151:
                addPacketAndBlock(r);
                row_.addEmpty(6);
                row_.addRaw(r.slicePts);
                row_.addRaw(r.value1);
                break;
            // Same layout as 151, with curPts in column 30 instead of value1.
            case 152:
                addPacketAndBlock(r);
                row_.addEmpty(6);
                row_.addRaw(r.slicePts);
                row_.addRaw(r.curPts);
                break;
            // dataSize and lossPacket fill columns 27-28 after the hand-on's 26 columns.
            case 153:
                addHandOn(r);
                row_.addInt(r.dataSize);
                row_.addInt(r.lossPacket);
                break;
            case 154:
                addHandOn(r);
                row_.addInt(r.dataSize);
                break;
            case 155:
            case 156:
                addPacketAndBlock(r);
                row_.addInt(r.dataSize);
                row_.addInt(r.lossPacket);
                break;
            case 157:
            case 158:
                addPacketAndBlock(r);
                row_.addEmpty(3);
                row_.addInt(r.msInfoNumber);
                row_.addInt(r.dataSize);
                row_.addEmpty(1);
                row_.addRaw(r.value1);
                row_.addRaw(r.value2);
                break;
            // Two spacers skip data size and loss packet, so value1 lands in column 29.
            case 221:
                addHandOn(r);
                row_.addEmpty(2);
                row_.addRaw(r.value1);
                break;
            default:  // 1, 5, 6, 159: the common cells only
                break;
        }
    }

    CsvRow row_;
    LocalTimeText time_;
};

// A linear scan for each record, so a report costs records times objects comparisons. Null entries
// are skipped, and when trace ids repeat the first match wins.
const TraceObjectInfo* findObject(std::span<const std::shared_ptr<TraceObjectInfo>> objects,
                                  int32_t traceId) {
    for (const auto& object : objects) {
        if (object && object->traceId == traceId) {
            return object.get();
        }
    }
    return nullptr;
}

}  // namespace

// A fresh row builder for each call, so the result does not depend on rows built earlier.
std::optional<std::string> TraceFileWriter::getTraceInfoStr(
    const TraceInfo& record, std::span<const std::shared_ptr<TraceObjectInfo>> objects) {
    TraceInfoRows rows;
    // The row is copied out because the builder and its buffer are destroyed on return.
    const std::string* row = rows.row(record, findObject(objects, record.traceId()));
    return row != nullptr ? std::optional<std::string>(*row) : std::nullopt;
}

int32_t TraceFileWriter::writeTraceInfoFile(
    PlatformFile& file, std::span<const std::shared_ptr<TraceObjectInfo>> objects,
    const TraceInfoList& records) {
    // Progress counts every record, including those that produce no row.
    ProgressIndicator progress("Trace information writing: ", static_cast<int32_t>(records.size()));
    // A refused header write counts as one failed row, the same as a data row.
    int32_t failedWrites = file.write(kHeader) < 0 ? 1 : 0;
    TraceInfoRows rows;
    for (const TraceInfo& record : records) {
        const TraceObjectInfo* object = findObject(objects, record.traceId());
        // Unnamed events are skipped without a message. A row whose object is missing is still
        // written, after the not-found line.
        if (const std::string* row = rows.row(record, object)) {
            if (object == nullptr) {
                std::cout << "TraceObjectInfo is not found: traceId=" << record.traceId() << '\n';
            }
            // A negative write result counts as one refused row, and writing continues with the
            // next record.
            failedWrites += file.write(*row) < 0 ? 1 : 0;
        }
        progress.update();
    }
    progress.finish();
    return failedWrites;
}

}  // namespace tamor
