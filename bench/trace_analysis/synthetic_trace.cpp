/*
 * Builds in memory a complete trace file of one simulated video stream. TraceBuilder keeps a
 * simulated nanosecond clock and appends 16-byte records, while StreamPlayer walks the pipeline
 * packet by packet, advancing that clock and emitting the records each stage writes.
 * makeSyntheticTrace calls start once, then frame until enough records exist, and only then
 * file(), which puts the header with the final record count and the object table ahead of the
 * records. A file() taken earlier announces only the records present at that moment.
 */
#include "bench/trace_analysis/synthetic_trace.h"

#include <array>
#include <cstddef>

namespace tamor::bench {

namespace {

enum TraceId : int32_t {
    kVideoDispatcher = 1,
    kReceiver,
    kAnalyser,
    kChecker,
    kRestorer,
    kRecoverer,
    kObjectCount = kRecoverer,
};

// Header start time; the builder's clock begins 1000 ns after it.
constexpr int64_t kStartNs = 5'000'000'000;

class TraceBuilder {
  public:
    // The argument counts records, but the buffer is reserved in bytes, 16 per record.
    explicit TraceBuilder(int64_t reserve) { records_.reserve(static_cast<size_t>(reserve) * 16); }

    int64_t count() const { return static_cast<int64_t>(records_.size() / 16); }
    int64_t now() const { return now_; }
    void advance(int64_t ns) { now_ += ns; }

    // One 16-byte little-endian record: 7 bytes of time masked to 56 bits, the event byte, then
    // trace id, p16 and p32 truncated to 2, 2 and 4 bytes. Some callers pass a value rather than a
    // clock reading as time.
    void p32(int32_t traceId, int event, int32_t p16, int32_t p32, int64_t time) {
        put(static_cast<uint64_t>(time) & kTimeMask, 7);
        records_.push_back(static_cast<uint8_t>(event));
        put(static_cast<uint16_t>(traceId), 2);
        put(static_cast<uint16_t>(p16), 2);
        put(static_cast<uint32_t>(p32), 4);
    }
    // Splits a 48-bit value: the low 16 bits go to p16 and the next 32 to p32, so 0x123456789ABC
    // gives p16 0x9ABC and p32 0x12345678; bits above 48 are lost.
    void p48(int32_t traceId, int event, int64_t p48, int64_t time) {
        p32(traceId, event, static_cast<int32_t>(p48 & 0xFFFF), static_cast<int32_t>(p48 >> 16),
            time);
    }
    // A record at the current time.
    void now32(int32_t traceId, int event, int32_t p16, int32_t p32) {
        p32Now(traceId, event, p16, p32);
    }

    std::vector<uint8_t> file() const {
        std::vector<uint8_t> out;
        auto le = [&out](uint64_t v, int width) {
            for (int i = 0; i < width; ++i) {
                out.push_back(static_cast<uint8_t>(v >> (8 * i)));
            }
        };
        // The header is 48 bytes of fixed-width fields, the record count among them, followed by
        // 16 bytes per object (id, three values, two zero bytes), so the file is 48 + 6 × 16 + 16
        // × count bytes.
        le(1, 2);
        le(kObjectCount, 2);
        le(static_cast<uint64_t>(count()), 4);
        le(kStartNs, 8);
        le(1'765'000'000, 8);  // a December 2025 wall clock
        le(0, 4);
        le(2025, 2);
        le(12, 1);
        le(6, 1);
        out.resize(out.size() + 16);  // local start time: not read back
        // Class ordinals of the objects, in trace-id order.
        const std::array<std::array<int32_t, 3>, kObjectCount> objects{{
            {1, 55001, 1},
            {0, 0, 1},
            {3, 0, 1},
            {4, 0, 1},
            {5, 0, 1},
            {7, 0, 1},
        }};
        for (int32_t id = 1; id <= kObjectCount; ++id) {
            const auto& o = objects[static_cast<size_t>(id - 1)];
            le(static_cast<uint32_t>(id), 4);
            le(static_cast<uint32_t>(o[0]), 4);
            le(static_cast<uint32_t>(o[1]), 4);
            le(static_cast<uint16_t>(o[2]), 2);
            le(0, 2);
        }
        // The records follow the object table unchanged.
        out.insert(out.end(), records_.begin(), records_.end());
        return out;
    }

  private:
    static constexpr uint64_t kTimeMask = (uint64_t{1} << 56) - 1;

    void p32Now(int32_t traceId, int event, int32_t p16, int32_t p32v) {
        p32(traceId, event, p16, p32v, now_);
    }
    void put(uint64_t v, int width) {
        for (int i = 0; i < width; ++i) {
            records_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }

    std::vector<uint8_t> records_;
    int64_t now_ = kStartNs + 1000;
};

// The pipeline's records of one stream, packet by packet.
class StreamPlayer {
  public:
    explicit StreamPlayer(TraceBuilder& t) : t_(t) {}

    // Writes one event-0 record per object, then the analyser's packet spec, where 1 | 2 << 3
    // packs to 9: seven records before any frame.
    void start() {
        for (int32_t id = 1; id <= kObjectCount; ++id) {
            t_.now32(id, 0, 0, 1);  // start, stream 1
        }
        // Packet spec of the video stream: format code 1, parity 2.
        t_.now32(kAnalyser, 3, 1 | 2 << 3, 1);
    }

    void frame() {
        // Each frame moves pts on by 3000 and spans two FEC blocks; positions at or past media are
        // parity.
        const int64_t pts = frames_ * 3000;
        constexpr int32_t kSlices = 13;  // two blocks: 8 + 2 and 5 + 2
        int32_t sliceOfFrame = 0;
        for (int32_t block = 0; block < 2; ++block) {
            const int32_t media = block == 0 ? 8 : kSlices - 8;
            bool lost = false;
            for (int32_t position = 0; position < media + 2; ++position) {
                const bool parity = position >= media;
                // && short-circuits, so only media positions advance mediaSlices_, and every 400th
                // media slice counted across frames is dropped: the 400th is the 10th slice of the
                // 31st frame, position 1 of its second block.
                const bool drop = !parity && ++mediaSlices_ % 400 == 0;
                const int64_t seq = seq_++;
                // A lost slice writes no records, costs 10 µs of clock and leaves gap_ set for the
                // next packet that is sent to report.
                if (drop) {
                    lost = true;
                    gap_ = 1;
                    t_.advance(10'000);
                    continue;
                }
                packet(kVideoDispatcher, 1472, seq, pts);
                if (position == 0) {
                    // New FEC block: size, current and total slices, padding, offset 0.
                    t_.p32(kChecker, 101, media + 2, sliceOfFrame | kSlices << 16, 299);
                }
                if (!parity) {
                    // Here and in event 58, the time argument carries ringOffset's packed value,
                    // not the clock.
                    t_.p32(kChecker, 102, 1408, packetIndex_, ringOffset(1408));
                    ++sliceOfFrame;
                }
                // The unit is handed on at the last media position, or one position later after a
                // loss. With 8 media slices and a drop, position 8 (the first parity) hands on and
                // only position 9 records 107; without a loss, both parity positions record 107.
                if (position == media - 1 + (lost ? 1 : 0)) {
                    handOn(pts, lost, block == 1);
                } else if (parity && position > media - 1 + (lost ? 1 : 0)) {
                    t_.now32(kChecker, 107, 0, 0);
                } else {
                    t_.now32(kChecker, 104, 0, 0);
                }
            }
        }
        ++frames_;
    }

  private:
    // Dispatcher, analyser and checker start of one packet.
    void packet(int32_t dispatcher, int32_t size, int64_t seq, int64_t pts) {
        // The clock moves 10 + 2 + 1 + 3 = 16 µs per packet; the arrival time goes into a 32-bit
        // field and is truncated by the cast.
        t_.advance(10'000);
        const int64_t received = t_.now();
        t_.now32(dispatcher, 4, 0, size);
        t_.advance(2'000);
        t_.now32(kAnalyser, 50, 0, static_cast<int32_t>(received));
        t_.p48(kAnalyser, 51, seq, pts);
        // Reported once, on the first packet after a drop, then cleared.
        if (gap_ > 0) {
            t_.now32(kAnalyser, 59, 0, gap_);
            gap_ = 0;
        }
        t_.p32(kAnalyser, 58, size - 64, 64, ringOffset(size - 64));
        t_.advance(1'000);
        t_.p48(kAnalyser, 53, packetIndex_, t_.now());
        t_.advance(3'000);
        t_.p48(kChecker, 100, packetIndex_, t_.now());
        ++packetIndex_;
    }

    void handOn(int64_t pts, bool lost, bool lastOfFrame) {
        const int32_t ms = msNumber_++;
        // Flag bit 0 marks a loss and bit 8 the last unit of a frame; a lost unit adds recoverer
        // start and end records 20 µs apart, 4 µs after the checker's record.
        const int32_t flags = (lost ? 1 : 0) | (lastOfFrame ? 1 << 8 : 0);
        if (lost) {
            t_.now32(kChecker, 106, flags, ms);
            t_.advance(4'000);
            t_.now32(kRecoverer, 220, 0, ms);
            t_.advance(20'000);
            t_.now32(kRecoverer, 221, 0, 0);
        } else {
            t_.now32(kChecker, 105, flags, ms);
        }
        // Only the second block's unit carries a frame size, so each frame is delivered once, as
        // 18000 bytes.
        restore(ms, pts, lastOfFrame ? 18'000 : 0);
    }

    void restore(int32_t ms, int64_t pts, int32_t frameSize) {
        t_.advance(5'000);
        t_.now32(kRestorer, 150, 0, ms);
        t_.p32(kRestorer, 151, 0, 0, pts);
        t_.advance(2'000);
        t_.now32(kRestorer, 153, 0, 11'264);
        if (frameSize > 0) {
            t_.advance(2'000);
            t_.now32(kRestorer, 155, 0, frameSize);
            deliver(frameSize);
        }
    }

    void deliver(int32_t size) {
        t_.advance(1'000);
        const int64_t start = t_.now();
        t_.advance(150'000);
        // The receiver record is stamped with the start time although it is written 150 µs later.
        // Its 48-bit value packs the duration 150000 into the low 24 bits and the size above them,
        // as 18000 << 24 | 150000.
        t_.p48(kReceiver, 7, 150'000 + (int64_t{size} << 24), start);
    }

    // Returns the ring position before this write, shifted left 24 bits, with the size in the low
    // 24 bits. The position then advances by the size rounded up to 4 (1410 moves it by 1412) and
    // wraps to 0 once it passes 4 MiB.
    int64_t ringOffset(int32_t size) {
        const int64_t offset = ring_;
        ring_ = (ring_ + size + 3) & ~int64_t{3};
        if (ring_ > (1 << 22)) {
            ring_ = 0;
        }
        return offset << 24 | size;
    }

    TraceBuilder& t_;
    int64_t seq_ = 0;
    int64_t packetIndex_ = 0;
    int64_t frames_ = 0;
    int64_t mediaSlices_ = 0;
    int64_t ring_ = 0;
    int32_t msNumber_ = 0;
    int32_t gap_ = 0;  // media slices lost ahead of the next packet
};

}  // namespace

// Reserves 1000 extra records for the last frame's overshoot. The result holds at least
// recordCount records, and only start()'s seven when recordCount is 0 or less.
std::vector<uint8_t> makeSyntheticTrace(int64_t recordCount) {
    TraceBuilder trace(recordCount + 1000);
    StreamPlayer stream(trace);
    stream.start();
    while (trace.count() < recordCount) {
        stream.frame();
    }
    return trace.file();
}

}  // namespace tamor::bench
