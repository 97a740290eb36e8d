/*
 * Parses a trace file, read front to back in 16-byte blocks, into a TraceFileInfo that owns its
 * records. The blocks are a header, the start date-time, a skipped block, one block per object,
 * then all records in one read. Every check returns a TraceFailure instead of throwing.
 */
#include "rxlib/trace/trace_file_reader.h"

#include <array>
#include <new>
#include <string>
#include <vector>

#include "rxlib/trace/trace_record_bytes.h"

namespace tamor {

namespace {

constexpr int64_t BLOCK = 16;
constexpr int32_t MAX_RECORD_COUNT = 134'217'727;  // count x 16 within 2^31 - 1 bytes
constexpr int32_t CLASS_COUNT = 8;

using Block = std::array<uint8_t, BLOCK>;

TraceFailure failure(TraceFailureKind kind, std::string message) {
    return TraceFailure{kind, std::move(message)};
}

// Reads exactly bytes.size() bytes, or says why not.
std::optional<TraceFailure> readFully(PlatformFile& file, std::span<uint8_t> bytes,
                                      const std::string& what) {
    // The whole length is asked for in one call. A negative result is the platform's code,
    // reported with the platform's last error text when there is one.
    const int32_t got = file.read(bytes, static_cast<int32_t>(bytes.size()));
    if (got < 0) {
        const auto message = file.getLastErrorMessage();
        return failure(TraceFailureKind::Io, "Trace file read failed in " + what + " (" +
                                                 std::to_string(got) + ")" +
                                                 (message ? ": " + *message : "."));
    }
    // A non-negative count below the length means the file ended early, e.g. 10 bytes left for a
    // 16-byte block.
    if (static_cast<size_t>(got) != bytes.size()) {
        return failure(TraceFailureKind::Format, "Trace file ends inside " + what + ".");
    }
    return std::nullopt;
}

// Seconds and nanoseconds since 1970 as an instant; none when it does not fit.
std::optional<TraceInstant> instantOf(int64_t seconds, int32_t nanos) {
    // seconds x 10^9 must fit in int64, so 9,300,000,000 seconds gives none; nanos is added as
    // stored.
    int64_t ns = 0;
    if (__builtin_mul_overflow(seconds, int64_t{1'000'000'000}, &ns) ||
        __builtin_add_overflow(ns, int64_t{nanos}, &ns)) {
        return std::nullopt;
    }
    return TraceInstant(std::chrono::nanoseconds(ns));
}

}  // namespace

TraceFileReader& TraceFileReader::instance() {
    static TraceFileReader reader;
    return reader;
}

TraceResult<std::shared_ptr<TraceFileInfo>> TraceFileReader::read(PlatformFile& file) {
    const int32_t size = file.getSize();
    if (size < 0) {
        return failure(TraceFailureKind::Io,
                       "Trace file size cannot be read (" + std::to_string(size) + ").");
    }
    Block block{};
    if (auto f = readFully(file, block, "block 1 (header)")) {
        return *f;
    }
    // Read as signed 16 bits: a stored count above 32,767 turns negative, and the object loop then
    // runs zero times.
    const auto objectCount = static_cast<int16_t>(leBytes(block, 2, 2));
    // A stored count of 2^31 or more turns negative here and is refused by the range check after
    // the object table.
    const auto count = static_cast<int32_t>(leBytes(block, 4, 4));
    const auto startTime = static_cast<int64_t>(leBytes(block, 8, 8));
    if (auto f = readFully(file, block, "block 2 (start date-time)")) {
        return *f;
    }
    const auto startDateTime = instantOf(static_cast<int64_t>(leBytes(block, 0, 8)),
                                         static_cast<int32_t>(leBytes(block, 8, 4)));
    if (!startDateTime) {
        return failure(TraceFailureKind::InvalidArgument,
                       "Trace file start date-time is out of range.");
    }
    // Block 3 holds the local start time, which is not used.
    if (auto f = readFully(file, block, "block 3 (local start time)")) {
        return *f;
    }

    std::vector<std::shared_ptr<TraceObjectInfo>> objects;
    for (int32_t i = 0; i < objectCount; ++i) {
        if (auto f = readFully(file, block,
                               "the object table (object " + std::to_string(i + 1) + " of " +
                                   std::to_string(objectCount) + ")")) {
            return *f;
        }
        const auto ordinal = static_cast<int32_t>(leBytes(block, 4, 4));
        // An ordinal outside the eight classes would make an invalid TraceClassId, so the whole
        // read fails.
        if (ordinal < 0 || ordinal >= CLASS_COUNT) {
            return failure(TraceFailureKind::NoSuchElement, std::string(ARRAY_NO_MATCH));
        }
        // The fields sit at the offsets where writeBlocks puts them.
        objects.push_back(std::make_shared<TraceObjectInfo>(
            static_cast<TraceClassId>(ordinal), static_cast<int32_t>(leBytes(block, 0, 4)),
            static_cast<int32_t>(leBytes(block, 8, 4)), static_cast<int16_t>(leBytes(block, 12, 2)),
            static_cast<int16_t>(leBytes(block, 14, 2))));
    }

    if (count < 0 || count > MAX_RECORD_COUNT) {
        return failure(TraceFailureKind::InvalidArgument,
                       "Trace record count out of range: " + std::to_string(count) + ".");
    }
    // Example: a 160-byte file with 2 objects has 80 header bytes and (160 - 80) / 16 = 5 whole
    // records.
    const int64_t headerBytes = (3 + static_cast<int64_t>(objects.size())) * BLOCK;
    const int64_t wholeRecords = (size - headerBytes) / BLOCK;
    if (count > wholeRecords) {
        return failure(TraceFailureKind::Format,
                       "Trace file announces " + std::to_string(count) +
                           " records but holds only " +
                           std::to_string(std::max<int64_t>(wholeRecords, 0)) + ".");
    }
    std::vector<uint8_t> records;
    try {
        // This is at most 134,217,727 x 16 = 2,147,483,632 bytes; an allocation that fails becomes
        // an OutOfMemory result.
        records.resize(static_cast<size_t>(count) * BLOCK);
    } catch (const std::bad_alloc&) {
        return failure(TraceFailureKind::OutOfMemory,
                       "No memory for " + std::to_string(count) + " trace records.");
    }
    if (!records.empty()) {
        if (auto f = readFully(file, records, "the records")) {
            return *f;
        }
    }
    try {
        // Because the vector holds exactly count records, validCount comes out equal to count.
        return std::make_shared<TraceFileInfo>(std::move(objects), startTime, *startDateTime,
                                               std::move(records), static_cast<uint64_t>(count));
    } catch (const std::bad_alloc&) {
        return failure(TraceFailureKind::OutOfMemory, "No memory for the trace file's contents.");
    }
}

}  // namespace tamor
