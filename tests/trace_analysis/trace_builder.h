/*
 * Builds test inputs for the trace reader and analyser in the reader's binary layout. Every field
 * is written little-endian by putLe. Record and Object each describe one 16-byte entry:
 * recordBytes packs records back to back, and objectInfos turns objects into shared
 * TraceObjectInfo. fileInfo builds a TraceFileInfo directly in memory without any file. FileImage
 * assembles a whole file: a 48-byte header, the object table, then the records. Its optional count
 * fields let a test announce counts that disagree with what is stored.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rxlib/trace/trace_class_id.h"
#include "rxlib/trace/trace_file_info.h"

namespace tamor::test {

using Bytes = std::vector<uint8_t>;

// Writes the low width bytes of value starting at out[at], least significant first. out must
// already be large enough, because nothing is resized here. For example, value 0x0102 with width 2
// gives bytes 02 01.
inline void putLe(Bytes& out, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// One traced object as the file's object table holds it.
struct Object {
    int32_t traceId;
    TraceClassId classId;
    int32_t key = 0;
    int32_t kind = 1;
    int32_t instanceId = 0;
};

// One 16-byte record: the time field (56 bits), event, trace id and p16/p32 (or a p48).
struct Record {
    int64_t time;
    int32_t eventId;
    int32_t traceId;
    int32_t p16 = 0;
    int32_t p32 = 0;

    // The low 16 bits go to p16 and the bits above them to p32. For example, (300 << 24) + 5000
    // gives p16 5000 and p32 300 << 8 = 76800.
    static Record p48(int64_t time, int32_t eventId, int32_t traceId, int64_t p48) {
        return Record{time, eventId, traceId, static_cast<int32_t>(p48 & 0xFFFF),
                      static_cast<int32_t>(p48 >> 16)};
    }

    // Layout: bytes 0-6 hold the time masked to 56 bits, byte 7 the low byte of the event id, 8-9
    // the trace id, 10-11 p16 and 12-15 p32. Negative values are written as their two's
    // complement, so a p16 of -1 becomes FF FF.
    void appendTo(Bytes& out) const {
        const size_t at = out.size();
        out.resize(at + 16);
        putLe(out, at, static_cast<uint64_t>(time) & 0x00FF'FFFF'FFFF'FFFFULL, 7);
        out[at + 7] = static_cast<uint8_t>(eventId);
        putLe(out, at + 8, static_cast<uint16_t>(traceId), 2);
        putLe(out, at + 10, static_cast<uint16_t>(p16), 2);
        putLe(out, at + 12, static_cast<uint32_t>(p32), 4);
    }
};

inline Bytes recordBytes(const std::vector<Record>& records) {
    Bytes out;
    for (const Record& r : records) {
        r.appendTo(out);
    }
    return out;
}

inline std::vector<std::shared_ptr<TraceObjectInfo>> objectInfos(
    const std::vector<Object>& objects) {
    std::vector<std::shared_ptr<TraceObjectInfo>> infos;
    for (const Object& o : objects) {
        infos.push_back(
            std::make_shared<TraceObjectInfo>(o.classId, o.traceId, o.key, o.kind, o.instanceId));
    }
    return infos;
}

inline constexpr int64_t START_NS = 1'000'000'000;
inline const TraceInstant START_INSTANT{std::chrono::seconds(1'700'000'000)};

// A file info as the reader would make it, built directly.
inline std::shared_ptr<TraceFileInfo> fileInfo(const std::vector<Object>& objects,
                                               const std::vector<Record>& records,
                                               int64_t count = -1) {
    // A negative count means records.size(). A larger count lets a test announce more records than
    // the bytes hold.
    return std::make_shared<TraceFileInfo>(
        objectInfos(objects), START_NS, START_INSTANT, recordBytes(records),
        static_cast<uint64_t>(count < 0 ? static_cast<int64_t>(records.size()) : count));
}

// The bytes of a whole trace file.
struct FileImage {
    std::optional<int32_t> objectCountField;  // none: the number of objects
    std::optional<int32_t> countField;        // none: the number of records
    int64_t startTime = START_NS;
    int64_t seconds = 1'700'000'000;
    int32_t nanos = 250;
    std::vector<Object> objects;
    std::vector<Record> records;

    // Header: bytes 0-1 hold 1, 2-3 the object count, 4-7 the record count, 8-15 the start time,
    // 16-23 the seconds, 24-27 the nanoseconds and 28-29 a constant. Bytes 30-47 stay zero.
    Bytes bytes() const {
        Bytes out(48, 0);
        putLe(out, 0, 1, 2);
        // The object count is truncated to 16 bits, so a field of 0x8000 lands with its top bit
        // set.
        putLe(
            out, 2,
            static_cast<uint16_t>(objectCountField.value_or(static_cast<int32_t>(objects.size()))),
            2);
        putLe(out, 4,
              static_cast<uint32_t>(countField.value_or(static_cast<int32_t>(records.size()))), 4);
        putLe(out, 8, static_cast<uint64_t>(startTime), 8);
        putLe(out, 16, static_cast<uint64_t>(seconds), 8);
        putLe(out, 24, static_cast<uint32_t>(nanos), 4);
        putLe(out, 28, 2023, 2);
        // Each entry is 16 bytes: trace id, class ordinal and key at 4 bytes each, then kind and
        // instance id at 2 bytes each. The first entry starts at 48 and the second at 64.
        for (const Object& o : objects) {
            const size_t at = out.size();
            out.resize(at + 16);
            putLe(out, at, static_cast<uint32_t>(o.traceId), 4);
            putLe(out, at + 4, static_cast<uint32_t>(o.classId), 4);
            putLe(out, at + 8, static_cast<uint32_t>(o.key), 4);
            putLe(out, at + 12, static_cast<uint16_t>(o.kind), 2);
            putLe(out, at + 14, static_cast<uint16_t>(o.instanceId), 2);
        }
        const Bytes r = recordBytes(records);
        out.insert(out.end(), r.begin(), r.end());
        return out;
    }
};

}  // namespace tamor::test
