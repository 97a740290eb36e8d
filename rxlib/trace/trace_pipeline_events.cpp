/*
 * Fills each pipeline-stage trace record in place from its own 16-byte parameters and from earlier
 * records that the look-back finds, and writes some facts back into those earlier records.
 * decodePipelineEvent builds a Step for one position and runs it. Step::run switches on the event
 * id, unpacks p16, p32, p48 and the raw time into fields, then finds the newest earlier record of
 * the same object (trace id) or of the same stream (rx id, media type and a key) and copies groups
 * of fields from it. Because of the back-writes, what a record inherits depends on which earlier
 * records have already been decoded.
 */
#include "rxlib/trace/trace_pipeline_events.h"

#include <algorithm>
#include <initializer_list>

namespace tamor {

namespace {

// Packet facts.
void copyP(TraceInfo& to, const TraceInfo& from) {
    // Received time, size and index come from the 50 record; seqNo and pts are written back into
    // it by 51 and 52, and packetNumber by 53 and 54, so this group is complete only after those
    // steps.
    to.receivedTime = from.receivedTime;
    to.packetSize = from.packetSize;
    to.packetIndex = from.packetIndex;
    to.seqNo = from.seqNo;
    to.hasSeqNo = from.hasSeqNo;
    to.pts = from.pts;
    to.packetNumber = from.packetNumber;
}

// Block facts.
void copyF(TraceInfo& to, const TraceInfo& from) {
    // seqNoBase, padding and the slice counts are set by event 101, and hand-on events write
    // msInfoNumber into the 101 record, so this group fills in over several steps.
    to.seqNoBase = from.seqNoBase;
    to.hasSeqNoBase = from.hasSeqNoBase;
    to.fecBlockSize = from.fecBlockSize;
    to.curMs = from.curMs;
    to.totalMs = from.totalMs;
    to.padding = from.padding;
    to.msInfoNumber = from.msInfoNumber;
}

// Place in the media-slice and parity ring.
void copyM(TraceInfo& to, const TraceInfo& from) {
    // Set by ringPlaceFromRaw on events 58, 102, 103, 108, 111 and 154, and otherwise only passed
    // on by copying.
    to.msPpIndex = from.msPpIndex;
    to.msPpSize = from.msPpSize;
}

// Loss facts.
void copyL(TraceInfo& to, const TraceInfo& from) {
    // loss, lastMs and ambiguous come from handOnFlags; events 108 and 109 also set loss on their
    // own from p16.
    to.loss = from.loss;
    to.lastMs = from.lastMs;
    to.ambiguous = from.ambiguous;
}

// Records of these events are found by stream and packet number for events 100, 115, 116 and 200
// through packetOfHandOn.
constexpr std::initializer_list<int32_t> HAND_ON_TO_CHECK = {53, 54};
// All of these set msInfoNumber through handOnBlock; events 150, 160 and 220 find their request
// among them by stream and msInfoNumber.
constexpr std::initializer_list<int32_t> RESTORE_REQUESTS = {105, 106, 112, 113, 114};

// Decodes one record. r_ is the record at position, and list_ turns look-back positions into
// pointers that both read earlier records and write facts back into them.
class Step {
  public:
    Step(TraceInfoList& list, int32_t position, const TraceRecordBytes& bytes,
         const TraceLookBack& lookBack)
        : list_(list), r_(list[static_cast<size_t>(position)]), b_(bytes), lookBack_(lookBack) {}

    void run();

  private:
    // The newest earlier record of this object with one of events, or null.
    TraceInfo* ofObject(std::initializer_list<int32_t> events) const {
        // -1 stands for none found, and at() turns it into null; the maximum keeps the latest
        // position, e.g. 7 for one event and -1 for another gives 7.
        int32_t newest = -1;
        for (int32_t e : events) {
            newest = std::max(newest, lookBack_.ofObject(r_.traceId(), e));
        }
        return at(newest);
    }
    // The newest earlier record of this stream and kind with one of events and this key.
    TraceInfo* ofStream(std::initializer_list<int32_t> events, int64_t key) const {
        // Same as ofObject, but matched on this record's rxId and mediaType plus key, so records
        // with another trace id can be found.
        int32_t newest = -1;
        for (int32_t e : events) {
            newest = std::max(newest, lookBack_.ofStream(r_.rxId, r_.mediaType, e, key));
        }
        return at(newest);
    }
    TraceInfo* at(int32_t position) const {
        // A negative position gives null, which every caller checks before copying.
        return position < 0 ? nullptr : &list_[static_cast<size_t>(position)];
    }

    int32_t p16() const { return b_.p16(); }
    int32_t p32() const { return b_.p32(); }
    int64_t p48() const { return b_.p48(); }
    int64_t raw() const { return b_.rawTime(); }
    // Raw bits 24-55 and 0-23: offset and length in the media-slice and parity ring.
    void ringPlaceFromRaw() {
        // Bits 24-55 of the 56-bit raw time are the index and bits 0-23 the size, e.g. raw (5 <<
        // 24) | 300 gives index 5 and size 300.
        r_.msPpIndex = static_cast<int32_t>(static_cast<uint32_t>(raw() >> 24));
        r_.msPpSize = static_cast<int32_t>(raw() & 0xFF'FFFF);
    }
    void handOnFlags() {
        // p16 holds the loss count in bits 0-7 and flags in bits 8 and 9, e.g. p16 0x105 gives
        // loss 5, lastMs true and ambiguous false.
        r_.loss = p16() & 0xFF;
        r_.lastMs = (p16() & 0x100) != 0;
        r_.ambiguous = (p16() & 0x200) != 0;
        r_.msInfoNumber = p32();
    }
    void packetOfAnalyser() {
        // Later analyser events take the packet group of this object's newest 50 record.
        if (TraceInfo* start = ofObject({50})) {
            copyP(r_, *start);
        }
    }
    void packetAndBlockOfChecker() {
        // Checker events take the packet group from this object's newest 100 record and the block
        // group from its newest 101 record.
        if (TraceInfo* start = ofObject({100})) {
            copyP(r_, *start);
        }
        if (TraceInfo* block = ofObject({101})) {
            copyF(r_, *block);
        }
    }
    void handOnBlock(std::initializer_list<int32_t> ringEvents) {
        // p32 is written into the 101 record before copyF runs; otherwise copyF would replace this
        // record's msInfoNumber with the block's older value.
        handOnFlags();
        if (TraceInfo* block = ofObject({101})) {
            block->msInfoNumber = p32();
            copyP(r_, *block);
            copyF(r_, *block);
        }
        // ringEvents names the records that may supply the ring place, e.g. 102 alone, or 102 and
        // 108, whichever is newer.
        if (TraceInfo* ring = ofObject(ringEvents)) {
            copyM(r_, *ring);
        }
    }
    void sliceOfRequest() {
        // The key is the msInfoNumber that the caller set from p32 just before; the matching
        // request supplies all four groups.
        if (TraceInfo* request = ofStream(RESTORE_REQUESTS, r_.msInfoNumber)) {
            copyP(r_, *request);
            copyF(r_, *request);
            copyM(r_, *request);
            copyL(r_, *request);
        }
    }
    void packetOfHandOn() {
        // The key is the packetNumber that the caller set from p48 just before; only the packet
        // group is taken.
        if (TraceInfo* handOn = ofStream(HAND_ON_TO_CHECK, r_.packetNumber)) {
            copyP(r_, *handOn);
        }
    }
    void sliceOf(int32_t event, bool withRing, bool withLoss) {
        // The packet and block groups always come across; the flags add the ring and loss groups,
        // so 153 and 221 take all four groups and 154 takes loss without ring.
        if (TraceInfo* start = ofObject({event})) {
            copyP(r_, *start);
            copyF(r_, *start);
            if (withRing) {
                copyM(r_, *start);
            }
            if (withLoss) {
                copyL(r_, *start);
            }
        }
    }

    TraceInfoList& list_;
    TraceInfo& r_;
    const TraceRecordBytes& b_;
    const TraceLookBack& lookBack_;
};

void Step::run() {
    // Each case unpacks its own parameters first and then copies groups from earlier records; the
    // copied groups do not touch the fields a case unpacks itself, except the lookup keys, which
    // match by construction.
    switch (r_.eventId()) {
        case 50:
            // p32 is the key that the look-back uses to find the received-packet record for this
            // media type; only its time, size and index are taken.
            if (TraceInfo* received =
                    at(lookBack_.received(r_.mediaType, static_cast<uint32_t>(p32())))) {
                r_.receivedTime = received->receivedTime;
                r_.packetSize = received->packetSize;
                r_.packetIndex = received->packetIndex;
            }
            break;
        case 51:
        case 52:
            // The signed 48-bit sequence number and the raw time as pts go back into the 50
            // record, so later copyP calls carry them.
            r_.seqNo = p48();
            r_.hasSeqNo = true;
            r_.pts = raw();
            if (TraceInfo* start = ofObject({50})) {
                start->seqNo = r_.seqNo;
                start->hasSeqNo = true;
                start->pts = r_.pts;
                // For 51 only, the packet is moved past 64 bytes, e.g. index 1000 and size 1500
                // become 1064 and 1436; a negative index is left unchanged.
                if (r_.eventId() == 51) {
                    // The 64-byte header is stripped.
                    if (start->packetIndex >= 0) {
                        start->packetIndex = wrapAdd(start->packetIndex, 64);
                    }
                    start->packetSize = wrapAdd(start->packetSize, -64);
                }
            }
            break;
        case 53:
        case 54:
            // The number is kept here, where packetOfHandOn finds this record, and in the 50
            // record, before copyP brings over the 50 record's other packet fields.
            r_.packetNumber = p48();
            if (TraceInfo* start = ofObject({50})) {
                start->packetNumber = r_.packetNumber;
                copyP(r_, *start);
            }
            break;
        case 55:
        case 56:
        case 57:
            packetOfAnalyser();
            break;
        case 58:
            r_.srcIndex = p32();
            r_.srcSize = p16();
            ringPlaceFromRaw();
            packetOfAnalyser();
            break;
        case 59:
            r_.value1 = p32();
            packetOfAnalyser();
            break;
        case 100:
        case 116:
        case 200:
            // These find their packet by stream and packet number, not by this record's trace id.
            r_.packetNumber = p48();
            packetOfHandOn();
            break;
        case 101:
            r_.fecBlockSize = p16();
            // p32 holds curMs in its low 16 bits and totalMs in its high 16, e.g. 0x00050002 gives
            // curMs 2 and totalMs 5.
            r_.curMs = p32() & 0xFFFF;
            r_.totalMs = static_cast<int32_t>(static_cast<uint32_t>(p32()) >> 16);
            r_.padding = static_cast<int32_t>(raw() & 0xFFFF);
            if (TraceInfo* start = ofObject({100})) {
                // Bits 16-31 of the raw time count back from the check start's seqNo, e.g. seqNo
                // 1000 and 3 give base 997; the base is known only if that seqNo was.
                r_.seqNoBase = wrapSub64(start->seqNo, (raw() >> 16) & 0xFFFF);
                r_.hasSeqNoBase = start->hasSeqNo;
                copyP(r_, *start);
            }
            break;
        case 102:
        case 103:
            r_.srcIndex = p32();
            r_.srcSize = p16();
            ringPlaceFromRaw();
            if (TraceInfo* start = ofObject({100})) {
                copyP(r_, *start);
            }
            break;
        case 104:
            r_.value1 = p32();
            r_.value2 = p16();
            if (TraceInfo* start = ofObject({100})) {
                copyP(r_, *start);
            }
            break;
        case 105:
        case 106:
            handOnBlock({102});
            break;
        case 107:
            packetAndBlockOfChecker();
            break;
        case 108:
        case 109:
        case 111:
            // p32 packs a length x 256 and an 8-bit position.
            r_.value1 = static_cast<int32_t>(static_cast<uint32_t>(p32()) >> 8);
            // e.g. p32 0x12C07 gives value1 300 and value2 7.
            r_.value2 = p32() & 0xFF;
            // Only 108 and 109 read a loss from p16, and only 109 has no ring place in its raw
            // time.
            if (r_.eventId() != 111) {
                r_.loss = p16();
            }
            if (r_.eventId() != 109) {
                ringPlaceFromRaw();
            }
            packetAndBlockOfChecker();
            break;
        case 110:
            r_.value1 = p32();
            r_.value2 = static_cast<int32_t>(static_cast<uint32_t>(raw()));
            packetAndBlockOfChecker();
            break;
        case 112:
        case 113:
        case 114:
            handOnBlock({102, 108});
            break;
        case 115:
            // Only the low 40 bits of p48 are used, e.g. 0x123456789ABC gives 0x3456789ABC; value1
            // is the top byte of the signed p32, so 0x80 or more gives a negative value.
            r_.packetNumber = p48() & 0xFF'FFFF'FFFFLL;
            r_.value1 = p32() >> 24;
            packetOfHandOn();
            break;
        case 150:
            r_.msInfoNumber = p32();
            r_.lossPacket = p16();
            sliceOfRequest();
            break;
        case 151:
            r_.value1 = p16();
            r_.slicePts = raw();
            // Slice events chain: 151 and 152 copy from 150, and 155 to 158 copy from 151, so a
            // 150 record's groups reach them through two copies.
            sliceOf(150, false, false);
            break;
        case 152:
            r_.curPts = p48();
            r_.slicePts = raw();
            sliceOf(150, false, false);
            break;
        case 153:
            r_.dataSize = p32();
            r_.lossPacket = p16();
            sliceOf(150, true, true);
            break;
        case 154:
            r_.dataSize = p32();
            ringPlaceFromRaw();
            sliceOf(150, false, true);
            break;
        case 155:
        case 156:
            r_.dataSize = p32();
            r_.lossPacket = p16();
            sliceOf(151, false, false);
            break;
        case 157:
        case 158:
            r_.value1 = p32();
            r_.value2 = static_cast<int32_t>(static_cast<uint32_t>(raw()));
            sliceOf(151, false, false);
            // The data size comes from this object's newest 153 record, not from this record's
            // parameters.
            if (TraceInfo* appended = ofObject({153})) {
                r_.dataSize = appended->dataSize;
            }
            break;
        case 160:
        case 220:
            // These carry only msInfoNumber and take every other group from the matching request.
            r_.msInfoNumber = p32();
            sliceOfRequest();
            break;
        case 201:
            r_.value1 = p32();
            // The 200 record got its packet group by packet number from a hand-on record, so 201
            // and 202 inherit it from there.
            if (TraceInfo* start = ofObject({200})) {
                copyP(r_, *start);
            }
            break;
        case 202:
            if (TraceInfo* start = ofObject({200})) {
                copyP(r_, *start);
            }
            break;
        case 221:
            r_.value1 = p32();
            sliceOf(220, true, true);
            break;
        // Events outside this set leave the record untouched.
        default:
            break;
    }
}

}  // namespace

void decodePipelineEvent(TraceInfoList& list, int32_t position, const TraceRecordBytes& bytes,
                         const TraceLookBack& lookBack) {
    // A Step lasts for one record and only reads the look-back.
    Step(list, position, bytes, lookBack).run();
}

}  // namespace tamor
