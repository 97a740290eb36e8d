/*
 * Tests BitStream reads: fixed-width readBit up to 24 bits, unsigned and signed Exp-Golomb codes,
 * skips, reads past the end of the data, and removal of the 03 escape byte. Inputs are built bit
 * by bit with the test BitWriter, so each case also checks that the read position ends right after
 * the value. A stream that refuses a code becomes failed and returns 0 for later reads, while
 * reading past the end returns zeros without failing.
 */
#include "rxlib/parser/bit_stream.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/parser/sps_builder.h"

namespace tamor {
namespace {

using test::BitWriter;

// Packs a string of '0' and '1' characters into bytes, most significant bit first.
std::vector<uint8_t> bitsOf(const std::string& text) {
    BitWriter w;
    for (char c : text) {
        w.bit(c == '1');
    }
    return w.finish();  // a one bit follows, so the code is never the last bit
}

struct UeCase {
    std::string bits;
    int32_t value;
};

TEST(BitStreamTest, ReadUeDecodesShortCodes) {
    const UeCase cases[] = {{"1", 0},     {"010", 1},   {"011", 2},
                            {"00100", 3}, {"00111", 6}, {"0001000", 7}};
    for (const auto& c : cases) {
        const auto bytes = bitsOf(c.bits);
        BitStream bits(bytes);
        EXPECT_EQ(bits.readUE(), c.value) << c.bits;
        // The one bit after the code must come next, which shows the code consumed exactly its own
        // bits.
        EXPECT_EQ(bits.readBit(1), 1) << "position after " << c.bits;
        EXPECT_FALSE(bits.failed());
    }
}

// Codes with z leading zeros for z across the cache and refill limits; a marker after each
// shows the read position stands right after the code.
TEST(BitStreamTest, LongCodesAreReadOrRefusedNeverMisplaced) {
    for (int zeros = 0; zeros <= 33; ++zeros) {
        // The added (2^zeros)/3 is below 2^zeros, so the code keeps exactly zeros leading zeros
        // but has mixed suffix bits. For zeros 2 this is 3 + 1 = 4, written 00101.
        const uint64_t codeNum = (uint64_t{1} << zeros) - 1 + (uint64_t{1} << zeros) / 3;
        // Padding of 0 to 7 bits places the code at every byte alignment.
        for (int startBit = 0; startBit < 8; ++startBit) {
            BitWriter w;
            w.bits(0, startBit);
            w.ue(codeNum);
            w.bits(0x2D, 8);
            const auto bytes = w.finish();

            BitStream reader(bytes);
            reader.skipBit(startBit);
            const int32_t value = reader.readUE();
            if (zeros <= BitStream::MAX_READ_ZEROS) {
                EXPECT_EQ(value, static_cast<int64_t>(codeNum)) << zeros;
                EXPECT_EQ(reader.readBit(8), 0x2D) << zeros;
                EXPECT_FALSE(reader.failed());
            } else {
                // Above the limit, readUE returns -1 and marks the stream failed instead of
                // returning a wrapped value.
                EXPECT_EQ(value, -1) << zeros;
                EXPECT_TRUE(reader.failed()) << zeros;
                EXPECT_EQ(reader.readBit(8), 0) << "a refused stream reads nothing more";
            }

            BitStream skipper(bytes);
            skipper.skipBit(startBit);
            skipper.skipUE();
            if (zeros <= BitStream::MAX_SKIP_ZEROS) {
                EXPECT_EQ(skipper.readBit(8), 0x2D) << zeros;
                EXPECT_FALSE(skipper.failed());
            } else {
                EXPECT_TRUE(skipper.failed()) << zeros;
            }
        }
    }
}

TEST(BitStreamTest, ReadSeMapsCodeNumbers) {
    // The ends ±1073741823 map to code numbers 2147483645 and 2147483646, which are codes with 30
    // leading zeros.
    const int64_t values[] = {0, 1, -1, 2, -2, 127, -128, 1073741823, -1073741823};
    for (int64_t v : values) {
        const auto bytes = BitWriter().se(v).bits(0x5A, 8).finish();
        BitStream bits(bytes);
        EXPECT_EQ(bits.readSE(), v);
        EXPECT_EQ(bits.readBit(8), 0x5A);
    }
}

TEST(BitStreamTest, ReadsAcrossAndPastTheEnd) {
    const std::vector<uint8_t> bytes = {0xAB, 0xCD, 0xEF};
    BitStream bits(bytes);
    EXPECT_EQ(bits.readBit(4), 0xA);
    EXPECT_EQ(bits.readBit(16), 0xBCDE);
    EXPECT_EQ(bits.readBit(8), 0xF);  // four bits were left
    EXPECT_EQ(bits.readBit(8), 0);
    EXPECT_EQ(bits.readUE(), 0);
    // Reads past the end give 0 and set exhausted, but not failed, which is kept for refused
    // codes.
    EXPECT_TRUE(bits.exhausted());
    EXPECT_FALSE(bits.failed());

    BitStream empty(std::span<const uint8_t>{});
    EXPECT_EQ(empty.readBit(24), 0);
    EXPECT_EQ(empty.readUE(), 0);
}

TEST(BitStreamTest, BitCountAboveLimitReadsNothing) {
    const std::vector<uint8_t> bytes = {0xFF, 0x00, 0xFF, 0x00};
    BitStream bits(bytes);
    // A width above 24 returns the int32 minimum. Neither this read nor skipBit(25) moves the
    // position, since the next eight bits are still the first byte, 0xFF.
    EXPECT_EQ(bits.readBit(25), std::numeric_limits<int32_t>::min());
    bits.skipBit(25);
    EXPECT_EQ(bits.readBit(8), 0xFF);
}

TEST(BitStreamTest, ReadsEveryWidthAtEveryOffset) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 16; ++i) {
        bytes.push_back(static_cast<uint8_t>(0x9E + 37 * i));
    }
    // Reference bit n, taken most significant bit first from the raw bytes.
    auto bitAt = [&](int n) { return (bytes[n / 8] >> (7 - n % 8)) & 1; };
    for (int offset = 0; offset < 40; ++offset) {
        for (int k = 0; k <= 24; ++k) {
            BitStream bits(bytes);
            // Each skip stays at or below 24 bits, the widest count accepted, so offsets from 24
            // to 39 take two skips.
            bits.skipBit(offset % 24);
            bits.skipBit(offset - offset % 24);
            int32_t expected = 0;
            for (int i = 0; i < k; ++i) {
                expected = expected << 1 | bitAt(offset + i);
            }
            EXPECT_EQ(bits.readBit(k), expected) << offset << " " << k;
        }
    }
}

struct EscapeCase {
    const char* name;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
};

// Emulation prevention: 03 goes only after two zero bytes taken as data.
TEST(BitStreamTest, EscapeByteIsDroppedOnlyAfterTwoZeros) {
    // After a dropped escape the zero count starts again: in 00 00 03 00 03 01 the second 03
    // follows only one zero and stays as data.
    const EscapeCase cases[] = {
        {"lone 03 is data", {0x64, 0x03, 0x1F}, {0x64, 0x03, 0x1F}},
        {"03 after one zero is data", {0xA4, 0x00, 0x03, 0xA9}, {0xA4, 0x00, 0x03, 0xA9}},
        {"00 00 03 01", {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
        {"byte after the escape is data", {0x00, 0x00, 0x03, 0x03, 0xC0}, {0x00, 0x00, 0x03, 0xC0}},
        {"two escapes", {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {"zeros do not count across an escape",
         {0x00, 0x00, 0x03, 0x00, 0x03, 0x01},
         {0x00, 0x00, 0x00, 0x03, 0x01}},
        {"escape as last byte", {0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        // With 3 as the second argument the cases expect escape removal; the plain constructor in
        // the next test keeps every byte.
        BitStream bits(c.in, 3);
        std::vector<uint8_t> got;
        // Reads two bytes beyond the expected output, and these must come back as zeros.
        for (size_t i = 0; i < c.out.size() + 2; ++i) {
            got.push_back(static_cast<uint8_t>(bits.readBit(8)));
        }
        auto expected = c.out;
        expected.insert(expected.end(), {0, 0});
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST(BitStreamTest, WithoutEscapeEveryByteIsData) {
    const std::vector<uint8_t> bytes = {0x00, 0x00, 0x03, 0x01};
    BitStream bits(bytes);
    EXPECT_EQ(bits.readBit(16), 0);
    EXPECT_EQ(bits.readBit(16), 0x0301);
}

}  // namespace
}  // namespace tamor
