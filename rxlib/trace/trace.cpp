/*
 * Implements the trace buffer and the process-wide recorder. Each record is packed into two 64-bit
 * words. A slot is claimed with one relaxed fetch_add, so writers take no lock, and a non-ring
 * trace turns recording off when its last slot is written. Starting, detaching and finishing take
 * controlMutex(): a new trace is seeded and filled before it is published in recording_. A trace
 * that leaves force is kept until epoch_.synchronize() shows that no site inside a
 * RecordingEpochGuard can still write into it. Registry calls are forwarded to one leaked
 * TraceRegistry.
 */
#include "rxlib/trace/trace.h"

#include <bit>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "rxlib/data/result_code.h"
#include "rxlib/data/tamor_error.h"
#include "rxlib/trace/trace_file_writer.h"
#include "rxlib/trace/trace_registry.h"
#include "rxlib/utils/worker.h"

namespace tamor {

// Records are written as uint64_t words, and the byte layout documented for files holds only when
// word bytes are laid out little-endian.
static_assert(std::endian::native == std::endian::little,
              "records are stored as little-endian words");

// constinit makes the switch null before any dynamic initialiser runs, so sites reached during
// static initialisation see recording off.
constinit std::atomic<Trace*> Trace::recording_{nullptr};
constinit RecordingEpoch Trace::epoch_{};

namespace {

// The low 56 bits hold the time, and the top byte holds the event id.
constexpr uint64_t TIME_MASK = 0x00FF'FFFF'FFFF'FFFFULL;
// p48 fills bits 16-63 of the second word, above the 16-bit trace id.
constexpr uint64_t P48_MASK = 0xFFFF'FFFF'FFFFULL;

TraceRegistry& registry() {
    // Never destroyed: workers may still register while the process exits.
    static auto* r = new TraceRegistry();
    return *r;
}

// Guards `inForce` and serialises starts and detaches.
std::mutex& controlMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::shared_ptr<Trace> traceInForce;  // guarded by controlMutex()

// Two 8-byte words per record. A zero count gives a null buffer: store then drops every record,
// and buffer() is an empty span.
uint64_t* allocateWords(int32_t recordCount) {
    if (recordCount < 0) {
        throw std::invalid_argument("Trace record count is negative: " +
                                    std::to_string(recordCount));
    }
    if (recordCount == 0) {
        return nullptr;
    }
    // calloc leaves the zero pages untouched until a record lands there.
    auto* words = static_cast<uint64_t*>(std::calloc(static_cast<size_t>(recordCount) * 2U, 8U));
    if (words == nullptr) {
        throw std::bad_alloc();
    }
    return words;
}

}  // namespace

// The wall clock and the monotonic clock are read together, so a record's monotonic time minus
// startNs_ plus startInstant_ gives its wall time.
Trace::Trace(int32_t recordCount, bool ring)
    : words_(allocateWords(recordCount)),
      startInstant_(std::chrono::system_clock::now()),
      startNs_(clockNs()),
      capacity_(recordCount),
      ring_(ring) {}

// Second word: bits 0-15 trace id, 16-31 p16, 32-63 p32. Each value is cast to an unsigned type of
// its own width, so a negative one stays in its field. For example, traceId -1 becomes 0xFFFF
// only.
void Trace::set(int64_t time, int32_t traceId, Event event, int32_t p32, int32_t p16) noexcept {
    store(time, event,
          static_cast<uint64_t>(static_cast<uint16_t>(traceId)) |
              static_cast<uint64_t>(static_cast<uint16_t>(p16)) << 16 |
              static_cast<uint64_t>(static_cast<uint32_t>(p32)) << 32);
}

// Bits of p48 above 48 are dropped. A negative p48 keeps its low 48 two's-complement bits.
void Trace::set(int64_t time, int32_t traceId, Event event, int64_t p48) noexcept {
    store(time, event,
          static_cast<uint64_t>(static_cast<uint16_t>(traceId)) |
              (static_cast<uint64_t>(p48) & P48_MASK) << 16);
}

void Trace::store(int64_t time, Event event, uint64_t parameters) noexcept {
    // Every call claims a distinct number, even past capacity. That is why count() can exceed
    // capacity_ and why exactly one call gets the last slot.
    const uint64_t old = counter_.fetch_add(1, std::memory_order_relaxed);
    const auto capacity = static_cast<uint64_t>(capacity_);
    uint64_t slot = old;
    if (ring_) {
        // Guards the modulo against a zero capacity.
        if (capacity == 0) {
            return;
        }
        slot = old % capacity;
    } else if (old >= capacity) {
        return;
    }
    // Atomic word stores: a ring that laps during a write may let two sites share a slot.
    const uint64_t first = (static_cast<uint64_t>(time) & TIME_MASK) | static_cast<uint64_t>(event)
                                                                           << 56;
    std::atomic_ref<uint64_t>(words_[slot * 2]).store(first, std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(words_[slot * 2 + 1]).store(parameters, std::memory_order_relaxed);
    // Only the single call that took the last slot of a non-ring trace tries to switch recording
    // off. The compare-exchange succeeds only while this trace is still the recording one.
    if (!ring_ && slot + 1 == capacity) {
        // Only the recording trace switches recording off; a late write into a replaced trace
        // must not stop its successor.
        Trace* self = this;
        recording_.compare_exchange_strong(self, nullptr, std::memory_order_seq_cst);
    }
}

// Covers all capacity_ slots. Slots never written stay zero from calloc.
std::span<const uint8_t> Trace::buffer() const noexcept {
    return {reinterpret_cast<const uint8_t*>(words_.get()),
            static_cast<size_t>(capacity_) * RECORD_SIZE};
}

int64_t Trace::clockNs() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Tags the id with the calling worker's id, the owner that removeObjectsOf later matches.
int32_t Trace::getTraceId(ClassId classId, int32_t index, int32_t mediaType, int32_t instance) {
    return registry().getTraceId(classId, index, mediaType, instance, Worker::currentId());
}

std::shared_ptr<TraceObjectInfo> Trace::objectInfo(int32_t traceId) {
    return registry().find(traceId);
}

std::vector<std::shared_ptr<TraceObjectInfo>> Trace::objects() {
    return registry().snapshot();
}

void Trace::clearObjects() {
    registry().clear();
}

void Trace::removeObjectsOf(uint64_t owner) {
    registry().removeOwnedBy(owner);
}

// The value is stored even when recording is off, so a later start can seed NOW_RECEIVING from it.
void Trace::onStartReceive(int32_t traceId, int32_t value) {
    // An id whose entry was removed (a library finalised meanwhile) is ignored.
    if (const auto info = registry().tryFind(traceId)) {
        info->setValue(value);
        recordNow(traceId, START, value, 0);
    }
}

void Trace::onStopReceive(int32_t traceId) {
    const auto info = registry().tryFind(traceId);
    if (!info) {
        return;
    }
    // STOP carries the value held before it is cleared, so this order matters.
    recordNow(traceId, STOP, info->value(), 0);
    info->setValue(-1);
    info->setSpec(TraceSpecInfo::NONE);
}

int32_t Trace::packSpec(const TraceSpecInfo& spec, int32_t mediaType) noexcept {
    return spec.pack(mediaType);
}

void Trace::setPacketSpecEvent(int64_t time, const TraceObjectInfo& info) {
    record(time, info.traceId, PACKET_SPEC, info.value(), packSpec(*info.spec(), info.kind));
}

// Everything runs under controlMutex(), so it cannot overlap detach or another start.
int32_t Trace::start(int32_t recordCount, bool ring) {
    std::lock_guard lock(controlMutex());
    // Only a recording trace blocks a start. A full trace still in force is replaced.
    if (isEnabled()) {
        return ResultCode::kAlreadyStarted;
    }
    if (recordCount < 0) {
        return ResultCode::kInvalidArgument;
    }
    if (recordCount > MAX_BUFFER_NUM) {
        throw TamorError(ResultCode::kInternal,
                         "Trace buffer too large: " + std::to_string(recordCount) + " records.");
    }
    auto trace = std::make_shared<Trace>(recordCount == 0 ? DEFAULT_BUFFER_NUM : recordCount, ring);
    // Two passes over one snapshot place every NOW_RECEIVING seed before any PACKET_SPEC seed.
    // Seeds go into the unpublished trace, so no site writes beside them.
    const auto registered = registry().snapshot();
    for (const auto& info : registered) {
        const int32_t value = info->value();
        if (value >= 0) {
            trace->set(trace->startNs_, info->traceId, NOW_RECEIVING, value, 0);
        }
    }
    for (const auto& info : registered) {
        const TraceSpecInfo spec = *info->spec();
        if (!spec.isNone()) {
            trace->set(trace->startNs_, info->traceId, PACKET_SPEC, info->value(),
                       packSpec(spec, info->kind));
        }
    }
    const auto replaced = std::exchange(traceInForce, trace);
    // A trace that its seed records filled stays in force without recording, as any full one.
    if (!trace->isFull()) {
        recording_.store(trace.get(), std::memory_order_seq_cst);
    }
    if (replaced) {
        // Late sites of the replaced full trace may still be counting into it.
        epoch_.synchronize();
    }
    return 0;
}

bool Trace::inForce() {
    std::lock_guard lock(controlMutex());
    return static_cast<bool>(traceInForce);
}

std::shared_ptr<const Trace> Trace::detach() {
    std::lock_guard lock(controlMutex());
    auto trace = std::exchange(traceInForce, nullptr);
    if (trace) {
        // Switching off first keeps new sites out, and synchronize waits for the sites already
        // inside. Only after both may the buffer be read.
        recording_.store(nullptr, std::memory_order_seq_cst);
        epoch_.synchronize();
    }
    return trace;
}

// Objects are snapshotted after the detach, so the file describes the registry as it stands at
// finish.
int32_t Trace::finish(const std::optional<std::string>& directory, const ErrorFunction& onError) {
    const auto trace = detach();
    if (!trace) {
        return ResultCode::kInternal;
    }
    return TraceFileWriter::outputFile(*trace, registry().snapshot(), directory, onError);
}

}  // namespace tamor
