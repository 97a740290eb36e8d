// Blocks of the decoded trace records and the timelines: TraceInfo, PacketTraceInfo and
// MsTraceInfo, each held by shared pointer so that an element taken from a list stays the
// list's.
#include <memory>
#include <span>
#include <string>

#include "rxlib/symbols/symbol_blocks.h"
#include "rxlib/symbols/trace_symbol_support.h"
#include "rxlib/trace/ms_trace_info.h"
#include "rxlib/trace/packet_trace_info.h"
#include "rxlib/trace/trace_info.h"

namespace tamor::symbols {

namespace {

using InfoRef = std::shared_ptr<TraceInfo>;
using PacketRef = std::shared_ptr<PacketTraceInfo>;
using UnitRef = std::shared_ptr<MsTraceInfo>;

// A raw reader entry: reads the record's parameter in the host's bytes.
template <class V, class Read>
int32_t rawRead(TamorHandle self, const uint8_t* records, int32_t length, V* out,
                TamorSymbolsFailureCallback onError, void* userData, Read&& read) noexcept {
    // Unlike readValue, every check runs inside reportingFailures, so a wrong handle or a missing
    // argument reaches onError as a TamorError besides giving the code.
    return reportingFailures(onError, userData, [&] {
        // Only a handle holding shared_ptr<TraceInfo> passes; a PacketTraceInfo or MsTraceInfo
        // handle has another type descriptor and fails here.
        const InfoRef* info = valueOf<InfoRef>(self);
        require(info != nullptr, "the handle is not a TraceInfo");
        // A length of 0 may come with a null array; a negative length is refused before the cast
        // to size_t, where -1 would become the largest size.
        require(out != nullptr && validArray(records, length), "records or out is missing");
        *out = valueOrThrow(
            read(**info, std::span<const uint8_t>(records, static_cast<size_t>(length))));
        // Reached only after read succeeded; on a decoding failure the throw skips the write, so
        // out keeps what the host put there.
        return 0;
    });
}

// A sequence number set by the host: -1 is the host's only way to say none.
template <auto Number, auto Has>
int32_t setSequenceField(TamorHandle self, int64_t value) noexcept {
    using Class = typename MemberOf<decltype(Number)>::Class;
    // Class comes from Number, so Has must be a member of the same class. Setting 42 stores 42 and
    // sets the flag; setting -1 still stores -1 but clears the flag.
    return onObject<std::shared_ptr<Class>>(self, [&](std::shared_ptr<Class>& object) {
        (*object).*Number = value;
        (*object).*Has = value != -1;
        return 0;
    });
}

// Outside any error boundary: a handle of another type gives null, not a code.
char* nameOf(TamorHandle self) noexcept {
    const InfoRef* info = valueOf<InfoRef>(self);
    if (info == nullptr) {
        return nullptr;
    }
    // A missing name comes back as an empty text, so null means a wrong handle or a failed copy,
    // never an unnamed record.
    return newText((*info)->name ? std::string_view(*(*info)->name) : std::string_view());
}

int32_t setNameOf(TamorHandle self, const char* name) noexcept {
    // An allocation failure inside is caught by onObject's boundary and becomes its code, before
    // the assignment, so the old name stays.
    return onObject<InfoRef>(self, [&](InfoRef& info) {
        // The host's text is copied into a new shared string, so the host may free it after the
        // call; null resets to TraceInfo::emptyName() rather than leaving no name.
        info->name =
            name != nullptr ? std::make_shared<const std::string>(name) : TraceInfo::emptyName();
        return 0;
    });
}

}  // namespace

// Records are held as shared_ptr<TraceInfo> handles, built either from values or by decoding raw
// record bytes, and then read or changed field by field.
TamorSymbolsTraceInfo traceInfoSymbols() noexcept {
    // Designated initialisers must follow TamorSymbolsTraceInfo's member order; a getter sits
    // beside its setter, and a member left out would be value-initialised to a null entry.
    return {
        .type = typeEntry<InfoRef>,
        .construct =
            [](int64_t time, int32_t traceId, int32_t eventId, int32_t index) {
                // The four values go to the constructor unchanged; null when the allocation or the
                // constructor throws. The new handle is not shared, so releasing it deletes it.
                return newHandle<InfoRef>(
                    [=] { return std::make_shared<TraceInfo>(time, traceId, eventId, index); });
            },
        .create =
            [](const uint8_t* records, int32_t length, int32_t offset, TamorHandle* out,
               TamorSymbolsFailureCallback onError, void* userData) {
                // Decodes one record starting at offset in the host's bytes; failures reach
                // onError and return their code.
                return reportingFailures(onError, userData, [&] {
                    require(out != nullptr && validArray(records, length),
                            "records or out is missing");
                    // A decoding failure comes back as a failed TraceResult, which valueOrThrow
                    // throws into the boundary above; out is written only once the handle exists,
                    // so on any failure the host's slot is unchanged.
                    TraceInfo info = valueOrThrow(TraceInfo::create(
                        std::span<const uint8_t>(records, static_cast<size_t>(length)), offset));
                    *out = makeHandle<InfoRef>([&] { return std::make_shared<TraceInfo>(info); });
                    return 0;
                });
            },
        .dump = [](TamorHandle self) -> char* {
            // No result code here: a wrong handle and a failure inside dump or the copy all give
            // null.
            const InfoRef* info = valueOf<InfoRef>(self);
            if (info == nullptr) {
                return nullptr;
            }
            // The try keeps exceptions from dump inside the entry; the host only sees null.
            try {
                return newText((*info)->dump());
            } catch (...) {
                return nullptr;
            }
        },
        .getParam48 =
            [](TamorHandle self, const uint8_t* records, int32_t length, int64_t* out,
               TamorSymbolsFailureCallback onError, void* userData) {
                // The out type follows the reader's width: 48-bit values need int64_t, while
                // getParam32 and getParam16 fit int32_t.
                return rawRead(
                    self, records, length, out, onError, userData,
                    [](const TraceInfo& i, std::span<const uint8_t> r) { return i.getParam48(r); });
            },
        .getParam32 =
            [](TamorHandle self, const uint8_t* records, int32_t length, int32_t* out,
               TamorSymbolsFailureCallback onError, void* userData) {
                // Signed 32-bit, so int32_t holds it unchanged; errors take rawRead's onError path
                // like the other readers.
                return rawRead(
                    self, records, length, out, onError, userData,
                    [](const TraceInfo& i, std::span<const uint8_t> r) { return i.getParam32(r); });
            },
        .getParam32u =
            [](TamorHandle self, const uint8_t* records, int32_t length, int64_t* out,
               TamorSymbolsFailureCallback onError, void* userData) {
                // Unsigned 32-bit values go out as int64_t, so 4294967295 reaches the host as that
                // number rather than as -1 in an int32_t.
                return rawRead(self, records, length, out, onError, userData,
                               [](const TraceInfo& i, std::span<const uint8_t> r) {
                                   return i.getParam32u(r);
                               });
            },
        .getParam16 =
            [](TamorHandle self, const uint8_t* records, int32_t length, int32_t* out,
               TamorSymbolsFailureCallback onError, void* userData) {
                return rawRead(
                    self, records, length, out, onError, userData,
                    [](const TraceInfo& i, std::span<const uint8_t> r) { return i.getParam16(r); });
            },
        .getRawTime =
            [](TamorHandle self, const uint8_t* records, int32_t length, int64_t* out,
               TamorSymbolsFailureCallback onError, void* userData) {
                // getRawTime is given the host's bytes, the same way as the parameter readers, and
                // is separate from the getTime field entry.
                return rawRead(
                    self, records, length, out, onError, userData,
                    [](const TraceInfo& i, std::span<const uint8_t> r) { return i.getRawTime(r); });
            },
        .getTraceId =
            [](TamorHandle self, int32_t* out) {
                // The identifiers are read through methods, so readValue is used directly rather
                // than sharedField; as with the other plain getters, a wrong handle or null out
                // gives the invalid-argument code without calling onError.
                return readValue<InfoRef>(self, out, [](const InfoRef& i) { return i->traceId(); });
            },
        .getEventId =
            [](TamorHandle self, int32_t* out) {
                return readValue<InfoRef>(self, out, [](const InfoRef& i) { return i->eventId(); });
            },
        .getIndex =
            [](TamorHandle self, int32_t* out) {
                return readValue<InfoRef>(self, out, [](const InfoRef& i) { return i->index(); });
            },
        .getTime = sharedField<&TraceInfo::time>,
        .setTime = setSharedField<&TraceInfo::time>,
        .getDateTime = instantField<&TraceInfo::dateTime>,
        .setDateTime = setInstantField<&TraceInfo::dateTime>,
        .getName = nameOf,
        .setName = setNameOf,
        .getSpec = specField<&TraceInfo::spec>,
        .setSpec = setSpecField<&TraceInfo::spec>,
        .getRxId = sharedField<&TraceInfo::rxId>,
        .setRxId = setSharedField<&TraceInfo::rxId>,
        .getMediaType = sharedField<&TraceInfo::mediaType>,
        .setMediaType = setSharedField<&TraceInfo::mediaType>,
        .getReceivedTime = sharedField<&TraceInfo::receivedTime>,
        .setReceivedTime = setSharedField<&TraceInfo::receivedTime>,
        .getReceivedDateTime = instantField<&TraceInfo::receivedDateTime>,
        .setReceivedDateTime = setInstantField<&TraceInfo::receivedDateTime>,
        .getPacketSize = sharedField<&TraceInfo::packetSize>,
        .setPacketSize = setSharedField<&TraceInfo::packetSize>,
        .getPacketIndex = sharedField<&TraceInfo::packetIndex>,
        .setPacketIndex = setSharedField<&TraceInfo::packetIndex>,
        .getSeqNo = sharedField<&TraceInfo::seqNo>,
        .setSeqNo = setSequenceField<&TraceInfo::seqNo, &TraceInfo::hasSeqNo>,
        .getPts = sharedField<&TraceInfo::pts>,
        .setPts = setSharedField<&TraceInfo::pts>,
        .getPacketNumber = sharedField<&TraceInfo::packetNumber>,
        .setPacketNumber = setSharedField<&TraceInfo::packetNumber>,
        .getSeqNoBase = sharedField<&TraceInfo::seqNoBase>,
        .setSeqNoBase = setSequenceField<&TraceInfo::seqNoBase, &TraceInfo::hasSeqNoBase>,
        .getSlicePts = sharedField<&TraceInfo::slicePts>,
        .setSlicePts = setSharedField<&TraceInfo::slicePts>,
        .getCurPts = sharedField<&TraceInfo::curPts>,
        .setCurPts = setSharedField<&TraceInfo::curPts>,
        .getSrcIndex = sharedField<&TraceInfo::srcIndex>,
        .setSrcIndex = setSharedField<&TraceInfo::srcIndex>,
        .getSrcSize = sharedField<&TraceInfo::srcSize>,
        .setSrcSize = setSharedField<&TraceInfo::srcSize>,
        .getMsPpIndex = sharedField<&TraceInfo::msPpIndex>,
        .setMsPpIndex = setSharedField<&TraceInfo::msPpIndex>,
        .getMsPpSize = sharedField<&TraceInfo::msPpSize>,
        .setMsPpSize = setSharedField<&TraceInfo::msPpSize>,
        .getFecBlockSize = sharedField<&TraceInfo::fecBlockSize>,
        .setFecBlockSize = setSharedField<&TraceInfo::fecBlockSize>,
        .getCurMs = sharedField<&TraceInfo::curMs>,
        .setCurMs = setSharedField<&TraceInfo::curMs>,
        .getTotalMs = sharedField<&TraceInfo::totalMs>,
        .setTotalMs = setSharedField<&TraceInfo::totalMs>,
        .getPadding = sharedField<&TraceInfo::padding>,
        .setPadding = setSharedField<&TraceInfo::padding>,
        .getLoss = sharedField<&TraceInfo::loss>,
        .setLoss = setSharedField<&TraceInfo::loss>,
        .getMsInfoNumber = sharedField<&TraceInfo::msInfoNumber>,
        .setMsInfoNumber = setSharedField<&TraceInfo::msInfoNumber>,
        .getDataSize = sharedField<&TraceInfo::dataSize>,
        .setDataSize = setSharedField<&TraceInfo::dataSize>,
        .getLossPacket = sharedField<&TraceInfo::lossPacket>,
        .setLossPacket = setSharedField<&TraceInfo::lossPacket>,
        .getValue1 = sharedField<&TraceInfo::value1>,
        .setValue1 = setSharedField<&TraceInfo::value1>,
        .getValue2 = sharedField<&TraceInfo::value2>,
        .setValue2 = setSharedField<&TraceInfo::value2>,
        .getLastMs = sharedField<&TraceInfo::lastMs>,
        .setLastMs = setSharedField<&TraceInfo::lastMs>,
        .getAmbiguous = sharedField<&TraceInfo::ambiguous>,
        .setAmbiguous = setSharedField<&TraceInfo::ambiguous>,
    };
}

// A packet comes from a decoded record or from explicit values; several fields, such as rxId,
// packetNum and pts, have only getters and keep what construction gave them.
TamorSymbolsPacketTraceInfo packetTraceInfoSymbols() noexcept {
    return {
        .type = typeEntry<PacketRef>,
        .construct = [](TamorHandle record) -> TamorHandle {
            // Only a TraceInfo handle is accepted; any other handle, a packet one included, gives
            // null.
            const InfoRef* info = valueOf<InfoRef>(record);
            if (info == nullptr) {
                return nullptr;
            }
            // The packet is a new object built from the record, held by its own handle; null when
            // building throws.
            return newHandle<PacketRef>([&] { return std::make_shared<PacketTraceInfo>(**info); });
        },
        .constructWith = [](int32_t rxId, int32_t mediaType, TamorHandle packetSpec,
                            int64_t packetNum, int64_t receivedTime, int32_t packetSize,
                            int64_t seqNo, int64_t pts) -> TamorHandle {
            // A null packetSpec stands for NONE and is accepted as an empty spec, passed on as is
            // rather than swapped for TraceSpecInfo::none() as setSpecField does; a handle of
            // another type makes construction give null.
            const std::optional<SpecRef> spec = specArg(packetSpec);
            if (!spec) {
                return nullptr;
            }
            // Null also when building throws, since this entry has no result code.
            return newHandle<PacketRef>([&] {
                return std::make_shared<PacketTraceInfo>(rxId, mediaType, *spec, packetNum,
                                                         receivedTime, packetSize, seqNo, pts);
            });
        },
        .getRxId = sharedField<&PacketTraceInfo::rxId>,
        .getMediaType = sharedField<&PacketTraceInfo::mediaType>,
        .getPacketSpec = specField<&PacketTraceInfo::packetSpec>,
        .setPacketSpec = setSpecField<&PacketTraceInfo::packetSpec>,
        .getPacketNum = sharedField<&PacketTraceInfo::packetNum>,
        .getReceivedTime = sharedField<&PacketTraceInfo::receivedTime>,
        .getPacketSize = sharedField<&PacketTraceInfo::packetSize>,
        .getSeqNo = sharedField<&PacketTraceInfo::seqNo>,
        .getPts = sharedField<&PacketTraceInfo::pts>,
        .getSeqNoBase = sharedField<&PacketTraceInfo::seqNoBase>,
        .setSeqNoBase =
            setSequenceField<&PacketTraceInfo::seqNoBase, &PacketTraceInfo::hasSeqNoBase>,
        .getMsInfoNumber = sharedField<&PacketTraceInfo::msInfoNumber>,
        .setMsInfoNumber = setSharedField<&PacketTraceInfo::msInfoNumber>,
        .getPaStartTime = sharedField<&PacketTraceInfo::paStartTime>,
        .setPaStartTime = setSharedField<&PacketTraceInfo::paStartTime>,
        .getPaEndTime = sharedField<&PacketTraceInfo::paEndTime>,
        .setPaEndTime = setSharedField<&PacketTraceInfo::paEndTime>,
        .getDdStartTime = sharedField<&PacketTraceInfo::ddStartTime>,
        .setDdStartTime = setSharedField<&PacketTraceInfo::ddStartTime>,
        .getDdEndTime = sharedField<&PacketTraceInfo::ddEndTime>,
        .setDdEndTime = setSharedField<&PacketTraceInfo::ddEndTime>,
        .getCdStartTime = sharedField<&PacketTraceInfo::cdStartTime>,
        .setCdStartTime = setSharedField<&PacketTraceInfo::cdStartTime>,
        .getCdEndTime = sharedField<&PacketTraceInfo::cdEndTime>,
        .setCdEndTime = setSharedField<&PacketTraceInfo::cdEndTime>,
        .getCdDeferTime = sharedField<&PacketTraceInfo::cdDeferTime>,
        .setCdDeferTime = setSharedField<&PacketTraceInfo::cdDeferTime>,
        .getFecResult = outcomeField<&PacketTraceInfo::fecResult>,
        .setFecResult = setOutcomeField<&PacketTraceInfo::fecResult>,
    };
}

// A unit is built from a record plus its packet, or from explicit values; like packets, its
// identifying fields have only getters.
TamorSymbolsMsTraceInfo msTraceInfoSymbols() noexcept {
    return {
        .type = typeEntry<UnitRef>,
        .construct = [](TamorHandle record, TamorHandle packet) -> TamorHandle {
            // Order matters: the first handle must hold a TraceInfo, the second a PacketTraceInfo;
            // swapping them fails both type checks.
            const InfoRef* info = valueOf<InfoRef>(record);
            const PacketRef* found = valueOf<PacketRef>(packet);
            // Either check failing gives null, with no code to say which.
            if (info == nullptr || found == nullptr) {
                return nullptr;
            }
            // Both sources are dereferenced into the constructor and the unit is a new object held
            // by its own handle; null when building throws.
            return newHandle<UnitRef>(
                [&] { return std::make_shared<MsTraceInfo>(**info, **found); });
        },
        .constructWith = [](int32_t rxId, int32_t mediaType, TamorHandle packetSpec,
                            int32_t msInfoNumber, int64_t firstPacketNum, int64_t lastPacketNum,
                            int64_t firstReceivedTime, int64_t lastReceivedTime, int64_t seqNoBase,
                            int64_t pts, int32_t fecBlockSize, int32_t totalMs,
                            int32_t padding) -> TamorHandle {
            // Same spec rule as for packets: a null handle for NONE, another type refused.
            const std::optional<SpecRef> spec = specArg(packetSpec);
            if (!spec) {
                return nullptr;
            }
            // The host's values pass unchanged, with the resolved spec in third place.
            return newHandle<UnitRef>([&] {
                return std::make_shared<MsTraceInfo>(rxId, mediaType, *spec, msInfoNumber,
                                                     firstPacketNum, lastPacketNum,
                                                     firstReceivedTime, lastReceivedTime, seqNoBase,
                                                     pts, fecBlockSize, totalMs, padding);
            });
        },
        .getRxId = sharedField<&MsTraceInfo::rxId>,
        .getMediaType = sharedField<&MsTraceInfo::mediaType>,
        .getPacketSpec = specField<&MsTraceInfo::packetSpec>,
        .setPacketSpec = setSpecField<&MsTraceInfo::packetSpec>,
        .getMsInfoNumber = sharedField<&MsTraceInfo::msInfoNumber>,
        .getFirstPacketNum = sharedField<&MsTraceInfo::firstPacketNum>,
        .getLastPacketNum = sharedField<&MsTraceInfo::lastPacketNum>,
        .getFirstReceivedTime = sharedField<&MsTraceInfo::firstReceivedTime>,
        .getLastReceivedTime = sharedField<&MsTraceInfo::lastReceivedTime>,
        .getSeqNoBase = sharedField<&MsTraceInfo::seqNoBase>,
        .getPts = sharedField<&MsTraceInfo::pts>,
        .getFecBlockSize = sharedField<&MsTraceInfo::fecBlockSize>,
        .getTotalMs = sharedField<&MsTraceInfo::totalMs>,
        .getPadding = sharedField<&MsTraceInfo::padding>,
        .getOutputSize = sharedField<&MsTraceInfo::outputSize>,
        .setOutputSize = setSharedField<&MsTraceInfo::outputSize>,
        .getFecFailCount = sharedField<&MsTraceInfo::fecFailCount>,
        .setFecFailCount = setSharedField<&MsTraceInfo::fecFailCount>,
        .getRequestTime = sharedField<&MsTraceInfo::requestTime>,
        .setRequestTime = setSharedField<&MsTraceInfo::requestTime>,
        .getFrStartTime = sharedField<&MsTraceInfo::frStartTime>,
        .setFrStartTime = setSharedField<&MsTraceInfo::frStartTime>,
        .getFrEndTime = sharedField<&MsTraceInfo::frEndTime>,
        .setFrEndTime = setSharedField<&MsTraceInfo::frEndTime>,
        .getRdStartTime = sharedField<&MsTraceInfo::rdStartTime>,
        .setRdStartTime = setSharedField<&MsTraceInfo::rdStartTime>,
        .getRdEndTime = sharedField<&MsTraceInfo::rdEndTime>,
        .setRdEndTime = setSharedField<&MsTraceInfo::rdEndTime>,
        .getOnReceiveStartTime = sharedField<&MsTraceInfo::onReceiveStartTime>,
        .setOnReceiveStartTime = setSharedField<&MsTraceInfo::onReceiveStartTime>,
        .getOnReceiveEndTime = sharedField<&MsTraceInfo::onReceiveEndTime>,
        .setOnReceiveEndTime = setSharedField<&MsTraceInfo::onReceiveEndTime>,
        .getOnReceiveStartTimeJpgMeta = sharedField<&MsTraceInfo::onReceiveStartTimeJpgMeta>,
        .setOnReceiveStartTimeJpgMeta = setSharedField<&MsTraceInfo::onReceiveStartTimeJpgMeta>,
        .getOnReceiveEndTimeJpgMeta = sharedField<&MsTraceInfo::onReceiveEndTimeJpgMeta>,
        .setOnReceiveEndTimeJpgMeta = setSharedField<&MsTraceInfo::onReceiveEndTimeJpgMeta>,
        .getFecResult = outcomeField<&MsTraceInfo::fecResult>,
        .setFecResult = setOutcomeField<&MsTraceInfo::fecResult>,
    };
}

}  // namespace tamor::symbols
