/*
 * Writes a trace's records to a new file named after the current local date-time. writeBlocks lays
 * out three header blocks, one block per object and then the records, using the offsets
 * TraceFileReader::read takes them from; a wrapped ring is written oldest record first. A refused
 * write throws. outputFile catches any exception, passes it to onError, turns it into a result
 * code and still closes the file, and the close can fail too.
 */
#include "rxlib/trace/trace_file_writer.h"

#include <array>
#include <cstring>
#include <new>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/logging/local_time.h"
#include "rxlib/logging/logger.h"
#include "rxlib/logging/logging.h"
#include "rxlib/pf/platform_file.h"
#include "rxlib/pf/unused_file_name.h"
#include "rxlib/trace/trace.h"

namespace tamor {

namespace {

using Block = std::array<uint8_t, Trace::RECORD_SIZE>;

// Little-endian: byte i gets bits 8i to 8i+7, and bits beyond width are dropped. For example,
// 0x0102 with width 2 gives 0x02, then 0x01.
void putLe(Block& block, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        block[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A write that the platform refuses ends the file: a short trace file must not pass as written.
void writeChecked(PlatformFile& file, std::span<const uint8_t> bytes) {
    // The second records write is empty whenever oldest is 0, and an empty write is skipped.
    if (bytes.empty()) {
        return;
    }
    const int32_t result = file.write(bytes);
    if (result < 0) {
        const auto message = file.getLastErrorMessage();
        // The platform's negative code travels in the TamorError, and codeOf turns it back into
        // the result.
        throw TamorError(result, "Trace file write failed." + (message ? " " + *message : ""));
    }
}

void writeBlocks(PlatformFile& file, const TraceFileInfo& info, bool ring) {
    Block block{};
    // Bytes 0-1 hold 1, which the reader skips.
    putLe(block, 0, 1, 2);
    putLe(block, 2, info.objects.size(), 2);
    // validCount, not count, is stored, so a file read back announces exactly the records it holds
    // and passes the reader's size check.
    putLe(block, 4, static_cast<uint32_t>(info.validCount), 4);
    putLe(block, 8, static_cast<uint64_t>(info.startTime), 8);
    writeChecked(file, block);

    const auto sinceEpoch = info.startDateTime.time_since_epoch();
    // Flooring keeps nanos within 0 to 999,999,999 before 1970 too: -1.5 s gives seconds -2 and
    // nanos 500,000,000.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds);
    const LocalDateTime local = LocalDateTime::of(info.startDateTime);
    // The block is reused, so it is cleared before each partly filled block; each object block
    // overwrites all 16 bytes.
    block.fill(0);
    putLe(block, 0, static_cast<uint64_t>(seconds.count()), 8);
    putLe(block, 8, static_cast<uint64_t>(nanos.count()), 4);
    // Local year, month and day fill bytes 12-15, which the reader ignores, as it ignores block 3.
    putLe(block, 12, static_cast<uint64_t>(local.year), 2);
    putLe(block, 14, static_cast<uint64_t>(local.month), 1);
    putLe(block, 15, static_cast<uint64_t>(local.day), 1);
    writeChecked(file, block);
    block.fill(0);
    putLe(block, 0, static_cast<uint64_t>(local.hour), 1);
    putLe(block, 1, static_cast<uint64_t>(local.minute), 1);
    putLe(block, 2, static_cast<uint64_t>(local.second), 1);
    writeChecked(file, block);

    for (const auto& object : info.objects) {
        putLe(block, 0, static_cast<uint32_t>(object->traceId), 4);
        putLe(block, 4, static_cast<uint32_t>(object->classId), 4);
        putLe(block, 8, static_cast<uint32_t>(object->key), 4);
        putLe(block, 12, static_cast<uint64_t>(object->kind), 2);
        putLe(block, 14, static_cast<uint64_t>(object->instanceId), 2);
        writeChecked(file, block);
    }

    // Only a ring reuses slots; a non-ring trace that late writers counted past its end still
    // holds its records in slots 0..n-1.
    const auto valid = static_cast<uint64_t>(info.validCount);
    // Example: count 25 with 10 valid slots gives oldest 5, so slots 5-9 are written, then slots
    // 0-4. The valid > 0 test keeps the modulo off zero.
    const uint64_t oldest = (ring && info.count > valid && valid > 0) ? info.count % valid : 0;
    const auto records = info.records.first(valid * Trace::RECORD_SIZE);
    writeChecked(file, records.subspan(oldest * Trace::RECORD_SIZE));
    writeChecked(file, records.first(oldest * Trace::RECORD_SIZE));
}

// The exception is rethrown to learn its type. A TamorError keeps its code only when negative,
// since outputFile takes 0 as success.
int32_t codeOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return ResultCode::kOutOfMemory;
    } catch (const TamorError& e) {
        return e.code() < 0 ? e.code() : ResultCode::kInternal;
    } catch (...) {
        return ResultCode::kInternal;
    }
}

}  // namespace

int32_t TraceFileWriter::outputFile(const Trace& trace,
                                    std::vector<std::shared_ptr<TraceObjectInfo>> objects,
                                    const std::optional<std::string>& directory,
                                    const ErrorFunction& onError) {
    // The info views the trace's buffer without copying and lives only for this call.
    const TraceFileInfo info(std::move(objects), trace.startNs(), trace.startInstant(),
                             trace.buffer(), trace.count());
    return outputFile(info, trace.isRing(), directory, onError);
}

int32_t TraceFileWriter::outputFile(const TraceFileInfo& info, bool ring,
                                    const std::optional<std::string>& directory,
                                    const ErrorFunction& onError) {
    const std::string wanted = "tamorlib_trace_" + LocalDateTime::now().fileNameDateTime() + ".dat";
    const std::string name = unusedFileName(directory, wanted);
    if (name != wanted) {
        Logging::instance().getLogger("Trace").i(
            [&] { return "File " + wanted + " exists: the trace goes to " + name; });
    }
    // When open gives no file, nothing is written and the call returns kFileOpenFailed.
    auto file = PlatformFile::open(directory, name, PlatformFile::Mode::Write, onError);
    if (!file) {
        return ResultCode::kFileOpenFailed;
    }
    int32_t result = 0;
    // Any exception stops the writing, a bad_alloc while building a message included; onError sees
    // it before its code is taken.
    try {
        writeBlocks(*file, info, ring);
    } catch (...) {
        const auto failure = std::current_exception();
        if (onError) {
            onError(failure);
        }
        result = codeOf(failure);
    }
    // Writes are buffered, so a full disk may only show at the close.
    const int32_t closed = file->close(nullptr);
    // A close failure counts only when the writing succeeded, so the first failure's code is the
    // one returned.
    if (result == 0 && closed < 0) {
        result = closed;
        if (onError) {
            onError(std::make_exception_ptr(TamorError(closed, "Trace file close failed.")));
        }
    }
    return result;
}

}  // namespace tamor
