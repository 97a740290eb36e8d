#pragma once

#include <compare>
#include <cstdint>

namespace tamor {

// A packet's full sequence number: rollover count * 2^31 + the 31-bit wire sequence number.
// The rollover count is one signed byte, so the full numbers run on a circle of 2^39:
// 127 * 2^31 + 2^31 - 1 is just before -128 * 2^31, as 2^31 - 1 is just before 0 on the wire.
// A number is kept in [-2^38, 2^38), where every rollover count has its wire value; numbers
// compare and subtract on the circle (within half of it). The 31-bit wire numbers compare and
// subtract on their own circle, so 2^31 - 1 is just before 0.
class SequenceNumber {
  public:
    static constexpr int64_t ROLLOVER = int64_t{1} << 31;
    static constexpr int64_t HALF = ROLLOVER / 2;
    static constexpr int CIRCLE_BITS = 39;  // 8-bit rollover count, 31-bit sequence number

    constexpr SequenceNumber() = default;
    constexpr explicit SequenceNumber(int64_t full)
        : full_(onCircle(static_cast<uint64_t>(full))) {}

    // rc * 2^31 + seq, both taken signed as the wire gives them.
    static constexpr SequenceNumber fromWire(int32_t rc, int32_t seq) noexcept {
        return SequenceNumber(int64_t{rc} * ROLLOVER + seq);
    }
    // Full number of the first packet of a block: rc * 2^31 + seqb, one rollover back when the
    // block began before the packet's sequence number wrapped (seq < seqb).
    static constexpr SequenceNumber blockBase(int32_t rc, int32_t seq, int32_t seqb) noexcept {
        int64_t base = int64_t{rc} * ROLLOVER + seqb;
        return SequenceNumber(seq < seqb ? base - ROLLOVER : base);
    }

    constexpr int64_t full() const noexcept { return full_; }
    // The 31-bit wire number, 0 .. 2^31 - 1.
    constexpr int32_t seq31() const noexcept {
        return static_cast<int32_t>(((full_ % ROLLOVER) + ROLLOVER) % ROLLOVER);
    }
    // Rollovers before this number (floor division, so negative numbers stay consistent).
    constexpr int64_t rolloverCount() const noexcept { return (full_ - seq31()) / ROLLOVER; }

    constexpr SequenceNumber next() const noexcept { return SequenceNumber(full_ + 1); }
    // The number n packets on.
    constexpr SequenceNumber operator+(int64_t n) const noexcept {
        return SequenceNumber(
            static_cast<int64_t>(static_cast<uint64_t>(full_) + static_cast<uint64_t>(n)));
    }
    // other - this, in packets, on the circle: in [-2^38, 2^38).
    constexpr int64_t distanceTo(SequenceNumber other) const noexcept {
        return onCircle(static_cast<uint64_t>(other.full_) - static_cast<uint64_t>(full_));
    }
    constexpr bool operator==(const SequenceNumber&) const noexcept = default;
    // Before is less; a number half the circle away or more counts as behind.
    constexpr std::strong_ordering operator<=>(const SequenceNumber& other) const noexcept {
        return 0 <=> distanceTo(other);
    }

    // to - from on the 31-bit circle, in [-2^30, 2^30). Inputs are taken modulo 2^31.
    static constexpr int32_t distance31(int32_t from, int32_t to) noexcept {
        int64_t d = ((int64_t{to} - from) % ROLLOVER + ROLLOVER) % ROLLOVER;
        return static_cast<int32_t>(d >= HALF ? d - ROLLOVER : d);
    }
    // True when a comes before b on the 31-bit circle (b less than half a circle ahead).
    static constexpr bool isBefore31(int32_t a, int32_t b) noexcept { return distance31(a, b) > 0; }

  private:
    // n modulo 2^39, in [-2^38, 2^38): its low 39 bits, sign-extended. Shifts, not a division:
    // every packet's numbers pass through here.
    static constexpr int64_t onCircle(uint64_t n) noexcept {
        return static_cast<int64_t>(n << (64 - CIRCLE_BITS)) >> (64 - CIRCLE_BITS);
    }

    int64_t full_ = -1;
};

}  // namespace tamor
