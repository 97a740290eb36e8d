#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rxlib/trace/recording_epoch.h"
#include "rxlib/trace/trace_class_id.h"
#include "rxlib/trace/trace_object_info.h"

namespace tamor {

// One trace buffer of 16-byte little-endian event records, plus the process-wide recorder: the
// trace in force, the recording switch and the registry of traced objects.
//
// Record layout: bytes 0-6 the low 56 bits of the time field, byte 7 the event id, bytes 8-9 the
// trace id, then either p16 (10-11) and p32 (12-15) or the low 48 bits of p48 (10-15).
//
// Recording sites never hold a trace themselves: they call `record`, which tests the switch and,
// when on, writes into the recording trace inside a RecordingEpoch, so a trace that is finished
// or replaced is freed only after every site that could still write into it has left.
class Trace {
  public:
    using ClassId = TraceClassId;
    using ErrorFunction = std::function<void(const std::exception_ptr&)>;

    enum Event : uint8_t {
        START = 0,
        STOP = 1,
        NOW_RECEIVING = 2,
        PACKET_SPEC = 3,
        PACKET_RECEIVED = 4,
        PACKET_BUFFER_LOOPED = 5,
        MS_PP_BUFFER_LOOPED = 6,
        CALL_ON_RECEIVE_DATA = 7,
        PA_DO_ANALYSE_START = 50,
        PA_HEADER = 51,
        PA_PACKET_INDEX = 52,
        PA_REQUEST_CHECK_DATA = 53,
        PA_REQUEST_DATA_DECRYPTOR = 54,
        PA_DO_ANALYSE_END_NO_HEADER = 55,
        PA_DO_ANALYSE_END_NOT_FIRST_PACKET = 56,
        PA_DO_ANALYSE_END_DUP_AUDIO = 57,
        PA_COPY_TO_MS_PP_BUFFER = 58,
        PA_PACKET_LOSS = 59,
        CD_DO_CHECK_START = 100,
        CD_NEW_FEC_BLOCK = 101,
        CD_APPEND_DATA_TO_FEC = 102,
        CD_APPEND_DATA_TO_FEC_FAILED = 103,
        CD_DO_CHECK_END = 104,
        CD_REQUEST_RESTORE_DATA = 105,
        CD_REQUEST_FEC_RECOVER = 106,
        CD_DO_CHECK_END_IGNORE_PP = 107,
        CD_PUT_PADDING = 108,
        CD_PUT_PADDING_IGNORE_PP = 109,
        CD_PUT_PADDING_FAILED = 110,
        CD_PUT_PADDING_OVERFLOW = 111,
        CD_REQUEST_RESTORE_DATA_IN_PADDING = 112,
        CD_REQUEST_RESTORE_DATA_FEC_RECOVER_FAILED = 113,
        CD_REQUEST_RESTORE_DATA_CANT_FEC_RECOVER = 114,
        CD_DEFER_PACKET = 115,
        CD_DECRYPT_FAILED = 116,
        RD_DO_RESTORE_START = 150,
        RD_INIT_DATA = 151,
        RD_DROP_DATA = 152,
        RD_APPEND_TO_DATA = 153,
        RD_APPEND_TO_DATA_FAILED = 154,
        RD_ON_RECEIVE_DATA = 155,
        RD_ON_RECEIVE_DATA_META = 156,
        RD_JPEG_SLICE_ERROR = 157,
        RD_META_SLICE_ERROR = 158,
        RD_WAIT_CALL_ON_RECEIVE_DATA = 159,
        RD_DEFER_MS = 160,
        DD_DO_DECRYPT_START = 200,
        DD_DO_DECRYPT_END = 201,
        DD_DO_DECRYPT_END_SEQ_NO_ERROR = 202,
        FR_DO_RECOVER_START = 220,
        FR_DO_RECOVER_END = 221,
    };

    static constexpr int32_t RECORD_SIZE = 16;
    static constexpr int32_t DEFAULT_BUFFER_NUM = 1'048'576;
    // The largest record count whose buffer stays within 2^31 - 1 bytes.
    static constexpr int32_t MAX_BUFFER_NUM = 134'217'727;

    // A zero-filled buffer of recordCount records. std::invalid_argument for a negative count,
    // std::bad_alloc when the buffer cannot be had.
    Trace(int32_t recordCount, bool ring);
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Writes one record into the next slot; any thread, no lock. A full non-ring trace drops the
    // record (the count still grows) and, on its last slot, switches recording off when it is
    // the recording trace.
    void set(int64_t time, int32_t traceId, Event event, int32_t p32, int32_t p16) noexcept;
    void set(int64_t time, int32_t traceId, Event event, int64_t p48) noexcept;
    // The same records, time last, for sites whose time field carries a packed value.
    void set(int32_t traceId, Event event, int32_t p32, int32_t p16, int64_t time) noexcept {
        set(time, traceId, event, p32, p16);
    }
    void set(int32_t traceId, Event event, int64_t p48, int64_t time) noexcept {
        set(time, traceId, event, p48);
    }

    int32_t capacity() const noexcept { return capacity_; }
    bool isRing() const noexcept { return ring_; }
    // Slots handed out so far: 64 bits, so it cannot wrap into negative slots.
    uint64_t count() const noexcept { return counter_.load(std::memory_order_relaxed); }
    bool isFull() const noexcept { return !ring_ && count() >= static_cast<uint64_t>(capacity_); }
    int64_t startNs() const noexcept { return startNs_; }
    std::chrono::system_clock::time_point startInstant() const noexcept { return startInstant_; }
    // The records; read only once no site can write any more (after `detach`).
    std::span<const uint8_t> buffer() const noexcept;

    // --- The process-wide recorder ---

    // The monotonic clock in nanoseconds, the time base of every record.
    static int64_t clockNs() noexcept;

    // Recording on: a trace records. One load, the test every site makes first.
    static bool isEnabled() noexcept {
        return recording_.load(std::memory_order_relaxed) != nullptr;
    }
    // Writes into the recording trace, if any. Safe against a concurrent finish or replacement.
    static void record(int64_t time, int32_t traceId, Event event, int32_t p32,
                       int32_t p16) noexcept {
        if (isEnabled()) {
            RecordingEpochGuard guard(epoch_);
            if (Trace* t = recording_.load(std::memory_order_seq_cst)) {
                t->set(time, traceId, event, p32, p16);
            }
        }
    }
    static void record(int64_t time, int32_t traceId, Event event, int64_t p48) noexcept {
        if (isEnabled()) {
            RecordingEpochGuard guard(epoch_);
            if (Trace* t = recording_.load(std::memory_order_seq_cst)) {
                t->set(time, traceId, event, p48);
            }
        }
    }
    // As `record` with the clock read now, and only when recording.
    static void recordNow(int32_t traceId, Event event, int32_t p32, int32_t p16) noexcept {
        if (isEnabled()) {
            record(clockNs(), traceId, event, p32, p16);
        }
    }
    static void recordNow(int32_t traceId, Event event, int64_t p48) noexcept {
        if (isEnabled()) {
            record(clockNs(), traceId, event, p48);
        }
    }

    // Registry of traced objects (`Trace::objects`).
    static int32_t getTraceId(ClassId classId, int32_t index, int32_t mediaType, int32_t instance);
    // std::out_of_range for an id that is not registered.
    static std::shared_ptr<TraceObjectInfo> objectInfo(int32_t traceId);
    static std::vector<std::shared_ptr<TraceObjectInfo>> objects();
    static void clearObjects();
    // Removes the traced objects registered (or last asked for) on the worker with this id.
    static void removeObjectsOf(uint64_t owner);

    // Marks the object receiving with value; records START when recording.
    static void onStartReceive(int32_t traceId, int32_t value);
    // Records STOP when recording; then the object is not receiving and its packet spec is unknown.
    static void onStopReceive(int32_t traceId);
    // Records PACKET_SPEC for info's current packet spec into the recording trace.
    static void setPacketSpecEvent(int64_t time, const TraceObjectInfo& info);
    // The p16 of a PACKET_SPEC record.
    static int32_t packSpec(const TraceSpecInfo& spec, int32_t mediaType) noexcept;

    // Starts a trace of recordCount records (0: DEFAULT_BUFFER_NUM), seeded with a NOW_RECEIVING
    // record per receiving object and a PACKET_SPEC record per object with a known packet spec.
    // Returns 0, -9 while a trace records, -7 for a negative count; throws TamorError -1000 for
    // a count above MAX_BUFFER_NUM and std::bad_alloc. A full trace in force is replaced
    // unwritten. A trace that its seed records fill is in force but does not record.
    static int32_t start(int32_t recordCount, bool ring);
    // A trace is in force (recording or full).
    static bool inForce();
    // Ends recording and takes the trace in force out of force once no site can still write
    // into it; null when none was in force.
    static std::shared_ptr<const Trace> detach();
    // Detaches the trace in force and writes its file into directory (none: the platform's
    // choice). -1000 when no trace was in force, else the file writer's result.
    static int32_t finish(const std::optional<std::string>& directory,
                          const ErrorFunction& onError);

  private:
    struct FreeDeleter {
        void operator()(uint64_t* p) const noexcept { std::free(p); }
    };

    void store(int64_t time, Event event, uint64_t parameters) noexcept;

    std::unique_ptr<uint64_t[], FreeDeleter> words_;  // two words per record
    const std::chrono::system_clock::time_point startInstant_;
    const int64_t startNs_;
    std::atomic<uint64_t> counter_{0};
    const int32_t capacity_;
    const bool ring_;

    // The trace that records, or null when recording is off.
    static std::atomic<Trace*> recording_;
    static RecordingEpoch epoch_;
};

}  // namespace tamor
