#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tamor::pf {

// When a socket is read next. Every wake-up of the receiving thread wakes each pipeline stage
// behind it once more, so a dense stream is read once per interval and each read takes a batch.
// The interval follows the stream's rate, as a network card's adaptive interrupt moderation
// does: a slow dense stream is read every 0.5 ms, where each read's wake-ups of the stages are
// paid by a few datagrams only; the interval grows with the rate up to 1 ms at 64,000
// datagrams/s and more, where it takes batches of 64 (a full read). It is also kept short enough
// that what arrives meanwhile fills at most a share of the socket's receive buffer (see
// setBufferRoom), so a small buffer never overflows while the thread waits, down to 0.25 ms. A
// stream counts as dense while its reads keep finding datagrams and it came back within 0.25 ms
// after its last wait. When the caller knows how many datagrams come before the one it waits for
// (the end of a frame, say) and they should come after the interval at the measured rate, the
// next read waits for them, up to kMaxExpectedWaitNs: a slow stream is then read once at the
// frame's end instead of several times in its middle. Sooner than the interval only right after
// such a wait, for what it just missed: a fast stream's frames are shorter than its interval,
// and reading at each frame end would cost more wake-ups than the interval's batches save. No clock
// of its own: the caller passes monotonic times. Used by the receiving thread only.
class ReadPacing {
  public:
    // The shortest interval, kept only for a small receive buffer; also the gap between two
    // wake-ups under which a stream counts as dense.
    static constexpr int64_t kMinIntervalNs = 250'000;
    // The interval of a slow dense stream (up to 32,000 datagrams/s).
    static constexpr int64_t kSlowIntervalNs = 500'000;
    static constexpr int64_t kMaxIntervalNs = 1'000'000;
    // The rate from which the interval is the longest.
    static constexpr int64_t kMaxIntervalRate = 64'000;
    // A wait for expected datagrams: its longest, the most datagrams it lets pile up (two full
    // reads: a fast stream's large frame still flows in batches), and what it adds for a
    // sender's jitter.
    static constexpr int64_t kMaxExpectedWaitNs = 4'000'000;
    static constexpr int64_t kMaxExpectedDatagrams = 128;
    static constexpr int64_t kExpectedSlackNs = 30'000;

    // The receive buffer's bytes that may fill between two reads (0: no bound); a datagram takes
    // its length and the kernel's overhead.
    void setBufferRoom(int64_t bytes) noexcept { room_ = bytes; }

    // A wait for the socket to become readable ended at nowNs, before the read.
    void woke(int64_t nowNs) noexcept;
    // Datagrams that come before the one the caller waits for (0: not known); good for the next
    // read only.
    void expect(int32_t datagrams) noexcept { expected_ = std::max(datagrams, 0); }
    // Whether the next read waits for its due time instead of for the socket.
    bool dense() const noexcept { return dense_; }
    // When a dense stream's next read is due.
    int64_t dueNs() const noexcept { return lastReadNs_ + intervalNs(); }
    // A read at nowNs, after a dense stream's wait, took `datagrams` of `bytes` in all; none
    // ends the dense run.
    void read(int64_t nowNs, std::size_t datagrams, std::size_t bytes) noexcept;

    int64_t intervalNs() const noexcept;
    // The measured rates, per second (0 until a dense stream is read): datagrams, and receive
    // buffer bytes they take.
    int64_t ratePerSecond() const noexcept { return rate_; }
    int64_t bufferBytesPerSecond() const noexcept { return bufferRate_; }

  private:
    int64_t usualIntervalNs() const noexcept;
    int64_t expectedWaitNs() const noexcept;

    bool dense_ = false;
    int64_t lastReadNs_ = 0;
    int64_t rate_ = 0;
    int64_t bufferRate_ = 0;
    int64_t room_ = 0;
    int64_t expected_ = 0;
    bool waitedForExpected_ = false;  // the last read's wait was longer for expected datagrams
};

}  // namespace tamor::pf
