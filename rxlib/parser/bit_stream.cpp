/*
 * Keeps up to 32 bits of the data left-aligned in cache_, with bitCount_ of them valid. Every read
 * takes bits from the top and shifts the rest up, and supplyBits refills the cache with whole
 * bytes once 24 or fewer are left. Exp-Golomb codes are read by counting leading zeros across
 * refills and then reading that many bits. fail() empties the stream, so every later read gives 0.
 */
#include "rxlib/parser/bit_stream.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace tamor {

namespace {

// The top k bits of a left-aligned cache, right-aligned (k from 0 to 32).
uint32_t topBits(uint32_t cache, int32_t k) {
    // k of 0 is handled separately because shifting a 32-bit value by 32 is undefined.
    return k == 0 ? 0 : cache >> (32 - k);
}

}  // namespace

// end_ is clamped to INT32_MAX because positions are int32. The first refill loads 4 bytes.
BitStream::BitStream(std::span<const uint8_t> data, uint32_t escape)
    : data_(data),
      end_(
          static_cast<int32_t>(std::min<size_t>(data.size(), std::numeric_limits<int32_t>::max()))),
      escape_(escape) {
    supplyBits();
}

void BitStream::supplyBits() {
    if (position_ == end_) {
        return;
    }
    // Whole bytes that still fit below the valid bits: 4 when empty, 1 when 17 to 24 are left.
    int32_t wanted = (32 - bitCount_) / 8;
    uint32_t collected = 0;
    int32_t loaded = 0;
    while (wanted > 0 && position_ < end_) {
        const uint8_t b = data_[position_++];
        // escape_ is 32 bits and NO_ESCAPE equals no byte, so without an escape nothing is
        // dropped. A dropped byte does not count toward wanted.
        if (b == escape_ && zeroRun_ >= 2) {
            zeroRun_ = 0;
            continue;
        }
        zeroRun_ = b == 0 ? zeroRun_ + 1 : 0;
        collected = (collected << 8) | b;
        ++loaded;
        --wanted;
    }
    if (loaded == 0) {
        return;
    }
    bitCount_ += 8 * loaded;
    // With 10 valid bits, 2 bytes are loaded: bitCount_ becomes 26 and the 16 new bits are shifted
    // up by 6, just below the 10 old ones.
    cache_ |= collected << (32 - bitCount_);
}

int32_t BitStream::readBit(int32_t k) {
    if (k < 0 || k > MAX_BITS) {
        return std::numeric_limits<int32_t>::min();
    }
    // While data remains, a refill leaves at least 25 bits, so any k up to 24 takes this branch.
    if (k < bitCount_) {
        const uint32_t result = topBits(cache_, k);
        cache_ <<= k;
        bitCount_ -= k;
        if (bitCount_ <= MAX_BITS) {
            supplyBits();
        }
        return static_cast<int32_t>(result);
    }
    // Fewer than k bits are left, which happens only at the end of the data.
    const uint32_t result = topBits(cache_, bitCount_);
    cache_ = 0;
    bitCount_ = 0;
    return static_cast<int32_t>(result);
}

void BitStream::skipBit(int32_t k) {
    if (k < 0 || k > MAX_BITS) {
        return;
    }
    if (k < bitCount_) {
        cache_ <<= k;
        bitCount_ -= k;
        if (bitCount_ <= MAX_BITS) {
            supplyBits();
        }
        return;
    }
    cache_ = 0;
    bitCount_ = 0;
}

int32_t BitStream::takeLeadingZeros(int32_t limit) {
    int32_t zeros = 0;
    for (;;) {
        if (bitCount_ == 0) {
            return ZEROS_RAN_OUT;
        }
        // Bits below bitCount_ are always 0, so a run can reach past the valid bits.
        const int32_t run = std::countl_zero(cache_);
        // run <= MAX_BITS keeps the skip within one skipBit. A 1 lying past bit 24 is reached
        // through the loop below.
        if (run < bitCount_ && run <= MAX_BITS) {
            zeros += run;
            if (zeros > limit) {
                fail();
                return ZEROS_TOO_MANY;
            }
            skipBit(run);
            skipBit(1);
            return zeros;
        }
        // The visible bits are all zero: take what one skip can and look again.
        const int32_t step = std::min(bitCount_, MAX_BITS);
        zeros += step;
        if (zeros > limit) {
            fail();
            return ZEROS_TOO_MANY;
        }
        skipBit(step);
    }
}

uint32_t BitStream::readLongBits(int32_t k) {
    if (k <= MAX_BITS) {
        return static_cast<uint32_t>(readBit(k));
    }
    const uint32_t high = static_cast<uint32_t>(readBit(k - 16));
    return (high << 16) | static_cast<uint32_t>(readBit(16));
}

void BitStream::skipLongBits(int32_t k) {
    while (k > 0) {
        const int32_t step = std::min(k, MAX_BITS);
        skipBit(step);
        k -= step;
    }
}

int32_t BitStream::readUE() {
    const int32_t zeros = takeLeadingZeros(MAX_READ_ZEROS);
    if (zeros == ZEROS_TOO_MANY) {
        return -1;
    }
    // ZEROS_RAN_OUT also lands here, so data ending inside a code gives 0.
    if (zeros <= 0) {
        return 0;
    }
    // For the bits 00101, two zeros are taken along with the 1, the prefix is 3 and the next bits
    // 01 add 1, giving 4. 30 zeros give at most 2^31 - 2.
    const uint32_t prefix = (uint32_t{1} << zeros) - 1;
    return static_cast<int32_t>(prefix + readLongBits(zeros));
}

int32_t BitStream::readSE() {
    const int32_t code = readUE();
    if (code < 0) {
        return 0;
    }
    // 1, 2, 3, 4 ... map to 1, -1, 2, -2 ...
    const int32_t magnitude = static_cast<int32_t>((static_cast<int64_t>(code) + 1) / 2);
    return (code & 1) != 0 ? magnitude : -magnitude;
}

void BitStream::skipUE() {
    const int32_t zeros = takeLeadingZeros(MAX_SKIP_ZEROS);
    if (zeros > 0) {
        skipLongBits(zeros);
    }
}

void BitStream::fail() {
    failed_ = true;
    cache_ = 0;
    bitCount_ = 0;
    position_ = end_;
}

}  // namespace tamor
