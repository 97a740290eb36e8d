#pragma once

#include <cstdint>
#include <span>

namespace tamor {

// Reads bits most significant first from a byte range, with H.264 Exp-Golomb codes. When an
// escape byte is set, that byte is dropped wherever it follows two zero bytes taken as data
// (H.264 emulation prevention); anywhere else it is data.
//
// Reads past the end of the data give 0 (a read across the end gives the bits that were left).
// A code too long for its reader is refused: the stream is then exhausted and failed() is true,
// so a caller can tell a refused code from a real value.
class BitStream {
  public:
    static constexpr uint32_t NO_ESCAPE = 0xFFFFFFFF;
    // Longest bit count of one readBit or skipBit.
    static constexpr int32_t MAX_BITS = 24;
    // readUE takes codes of up to 30 leading zeros: every value fits a non-negative int32.
    static constexpr int32_t MAX_READ_ZEROS = 30;
    // skipUE takes codes of up to 31 leading zeros: every value H.264 allows in a ue(v) or se(v).
    static constexpr int32_t MAX_SKIP_ZEROS = 31;

    explicit BitStream(std::span<const uint8_t> data, uint32_t escape = NO_ESCAPE);

    // The next k bits (0..24), right-aligned; k outside 0..24 reads nothing and gives INT32_MIN.
    int32_t readBit(int32_t k);
    // Skips k bits (0..24); k outside 0..24 does nothing.
    void skipBit(int32_t k);
    // The next ue(v) value; -1 when the code is refused (more than 30 leading zeros).
    int32_t readUE();
    // The next se(v) value; 0 when the code is refused (see failed()).
    int32_t readSE();
    // Skips one ue(v) or se(v) code; a code with more than 31 leading zeros is refused.
    void skipUE();
    // Refills the cache from the data; called after every read that leaves 24 bits or fewer.
    void supplyBits();

    bool failed() const { return failed_; }
    // True when no bit is left to read.
    bool exhausted() const { return bitCount_ == 0; }

  private:
    static constexpr int32_t ZEROS_RAN_OUT = -1;
    static constexpr int32_t ZEROS_TOO_MANY = -2;

    // Consumes a code's leading zeros and its one bit; gives the zero count, ZEROS_RAN_OUT when
    // the data ends first, or ZEROS_TOO_MANY (and fails the stream) when more than limit.
    int32_t takeLeadingZeros(int32_t limit);
    // Reads up to 32 bits in reads of at most 24.
    uint32_t readLongBits(int32_t k);
    void skipLongBits(int32_t k);
    void fail();

    std::span<const uint8_t> data_;
    int32_t end_;
    uint32_t escape_;
    uint32_t cache_ = 0;
    int32_t bitCount_ = 0;
    int32_t position_ = 0;
    // Zero bytes taken as data just before position_; an escape byte counts only after two.
    int32_t zeroRun_ = 0;
    bool failed_ = false;
};

}  // namespace tamor
