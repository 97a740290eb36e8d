/*
 * Decodes fields of one 16-byte trace record directly from the record bytes. create reads the
 * time, event id and trace id at an offset. The getParam readers go back to the same array later,
 * using the stored index. Every reader checks bounds first and returns an index-out-of-range
 * failure rather than reading past the array.
 */
#include "rxlib/trace/trace_info.h"

#include <string>

#include "rxlib/trace/trace_record_bytes.h"

namespace tamor {

namespace {

// The message names the last byte the read needed: from 100, length 10 and 105 bytes give "Index
// 109 out of bounds for length 105."
TraceFailure outOfRange(int64_t from, int64_t length, size_t size) {
    return TraceFailure{TraceFailureKind::IndexOutOfRange,
                        "Index " + std::to_string(from + length - 1) +
                            " out of bounds for length " + std::to_string(size) + "."};
}

// from and length are 64-bit, so their sum cannot overflow for offsets near the int32 limit.
bool inside(std::span<const uint8_t> records, int64_t from, int64_t length) {
    return from >= 0 && from + length <= static_cast<int64_t>(records.size());
}

}  // namespace

// Allocated once and never deleted, so the returned reference stays usable even during static
// destruction; every record without a name shares this one empty string.
const std::shared_ptr<const std::string>& TraceInfo::emptyName() {
    static const auto* empty =
        new std::shared_ptr<const std::string>(std::make_shared<const std::string>());
    return *empty;
}

TraceResult<TraceInfo> TraceInfo::create(std::span<const uint8_t> records, int32_t offset) {
    // Ten bytes cover the 8-byte time word and the 2-byte trace id that follows it.
    if (!inside(records, offset, 10)) {
        return outOfRange(offset, 10, records.size());
    }
    // The time is the low 56 bits of the first eight bytes; byte 7, the top byte, is the event id
    // and is passed separately below.
    const auto time = static_cast<int64_t>(leBytes(records, offset, 8) & 0x00FF'FFFF'FFFF'FFFFULL);
    const auto traceId = static_cast<int16_t>(leBytes(records, offset + 8, 2));
    return TraceInfo(time, traceId, records[offset + 7], offset);
}

TraceResult<int64_t> TraceInfo::getParam48(std::span<const uint8_t> records) const {
    if (!inside(records, int64_t{index_} + 10, 6)) {
        return outOfRange(int64_t{index_} + 10, 6, records.size());
    }
    // Shifting the 48-bit value up by 16 and arithmetically back down sign-extends it, so six
    // bytes of FF give -1.
    return static_cast<int64_t>(leBytes(records, index_ + 10, 6) << 16) >> 16;
}

TraceResult<int32_t> TraceInfo::getParam32(std::span<const uint8_t> records) const {
    if (!inside(records, int64_t{index_} + 12, 4)) {
        return outOfRange(int64_t{index_} + 12, 4, records.size());
    }
    // The cast keeps the bit pattern, so values of 2^31 and above come out negative; getParam32u
    // reads the same bytes without a sign.
    return static_cast<int32_t>(leBytes(records, index_ + 12, 4));
}

TraceResult<int64_t> TraceInfo::getParam32u(std::span<const uint8_t> records) const {
    if (!inside(records, int64_t{index_} + 12, 4)) {
        return outOfRange(int64_t{index_} + 12, 4, records.size());
    }
    return static_cast<int64_t>(leBytes(records, index_ + 12, 4));
}

TraceResult<int32_t> TraceInfo::getParam16(std::span<const uint8_t> records) const {
    if (!inside(records, int64_t{index_} + 10, 2)) {
        return outOfRange(int64_t{index_} + 10, 2, records.size());
    }
    return static_cast<int32_t>(leBytes(records, index_ + 10, 2));
}

TraceResult<int64_t> TraceInfo::getRawTime(std::span<const uint8_t> records) const {
    if (!inside(records, index_, 8)) {
        return outOfRange(index_, 8, records.size());
    }
    return static_cast<int64_t>(leBytes(records, index_, 8) & 0x00FF'FFFF'FFFF'FFFFULL);
}

std::string TraceInfo::dump() const {
    return "rxId=" + std::to_string(rxId) + " mediaType=" + std::to_string(mediaType) +
           " traceId=" + std::to_string(traceId_) + " eventId=" + std::to_string(eventId_) +
           " index=" + std::to_string(index_) + " time=" + std::to_string(time) +
           " msInfoNumber=" + std::to_string(msInfoNumber);
}

}  // namespace tamor
