#include "rxlib/data/sequence_number.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tamor {
namespace {

constexpr int64_t R = SequenceNumber::ROLLOVER;  // 2^31
constexpr int32_t MAX31 = INT32_MAX;             // 2^31 - 1, the last wire number

TEST(SequenceNumberTest, FullNumberAcrossTheWrap) {
    SequenceNumber last = SequenceNumber::fromWire(0, MAX31);
    SequenceNumber first = SequenceNumber::fromWire(1, 0);
    EXPECT_EQ(last.full(), R - 1);
    EXPECT_EQ(first.full(), R);
    EXPECT_EQ(last.next(), first);
    EXPECT_EQ(last + 1, first);
    EXPECT_EQ((last + 3).seq31(), 2);  // a block's end past the last wire number
    EXPECT_LT(last, first);
    EXPECT_EQ(last.distanceTo(first), 1);
    EXPECT_EQ(first.distanceTo(last), -1);
    EXPECT_EQ(first.seq31(), 0);
    EXPECT_EQ(first.rolloverCount(), 1);
    EXPECT_EQ(last.seq31(), MAX31);
    EXPECT_EQ(last.rolloverCount(), 0);
}

TEST(SequenceNumberTest, SplitIsConsistentForNegativeNumbers) {
    SequenceNumber unknown;  // -1 stands for not yet known
    EXPECT_EQ(unknown.full(), -1);
    EXPECT_EQ(unknown.seq31(), MAX31);
    EXPECT_EQ(unknown.rolloverCount(), -1);
}

// The rollover count is one signed byte: 127 is followed by -128 and -1 by 0, so the full
// numbers run on a circle of 2^39 and each of these steps is one packet on.
struct StepCase {
    const char* name;
    int32_t rcBefore, rcAfter;
};

TEST(SequenceNumberTest, EveryRolloverCountStepsOnByOne) {
    const StepCase cases[] = {
        {"0 to 1", 0, 1},
        {"126 to 127", 126, 127},
        {"127 to -128 (byte 128)", 127, -128},
        {"-128 to -127", -128, -127},
        {"-56 to -55 (byte 200 to 201)", -56, -55},
        {"-1 to 0 (byte 255 to 0)", -1, 0},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SequenceNumber last = SequenceNumber::fromWire(c.rcBefore, MAX31);
        const SequenceNumber first = SequenceNumber::fromWire(c.rcAfter, 0);
        EXPECT_EQ(last.next(), first);
        EXPECT_EQ(last + 1, first);
        EXPECT_EQ(last.distanceTo(first), 1);
        EXPECT_EQ(first.distanceTo(last), -1);
        EXPECT_EQ((last + 300).distanceTo(last), -300);
        EXPECT_LT(last, first);
        EXPECT_GT(first, last);
        EXPECT_LE(last, last);
        EXPECT_EQ(first.seq31(), 0);
        EXPECT_EQ(first.rolloverCount(), c.rcAfter);
        EXPECT_EQ(last.rolloverCount(), c.rcBefore);
        // A block that began two packets before the step: its base and the packet's position.
        const SequenceNumber base = SequenceNumber::blockBase(c.rcAfter, 2, MAX31 - 1);
        EXPECT_EQ(base, last + -1);
        EXPECT_EQ(base.distanceTo(first + 2), 4);
        EXPECT_LT(base, first);
    }
}

TEST(SequenceNumberTest, FullNumbersKeepTheirWireValues) {
    EXPECT_EQ(SequenceNumber::fromWire(-128, 0).full(), -128 * R);
    EXPECT_EQ(SequenceNumber::fromWire(127, MAX31).full(), 128 * R - 1);
    EXPECT_EQ(SequenceNumber::fromWire(-56, 7).full(), -56 * R + 7);
    // One past the last number of count 127 is the first of count -128.
    EXPECT_EQ(SequenceNumber::fromWire(127, MAX31).next().full(), -128 * R);
    EXPECT_EQ(SequenceNumber(128 * R + 5), SequenceNumber::fromWire(-128, 5));
    // Steps of whole circles, or as far as 64 bits go, land where they must and never overflow.
    const SequenceNumber five = SequenceNumber::fromWire(0, 5);
    EXPECT_EQ(five + (int64_t{1} << 40), five);
    EXPECT_EQ(five + INT64_MAX, SequenceNumber::fromWire(0, 4));
    EXPECT_EQ(five + INT64_MIN, five);
}

struct BaseCase {
    int32_t rc, seq, seqb;
    int64_t base;
    int64_t position;
};

TEST(SequenceNumberTest, BlockBaseGoesBackOneRolloverWhenTheBlockSpansTheWrap) {
    const BaseCase cases[] = {
        {0, 100, 100, 100, 0},
        {0, 105, 100, 100, 5},
        {1, 2, 2147483646, 2147483646, 4},  // block began two packets before the wrap
        {1, 0, MAX31, R - 1, 1},
        {2, 7, 7, 2 * R + 7, 0},
    };
    for (const BaseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rc << "/" << c.seq << "/" << c.seqb);
        SequenceNumber full = SequenceNumber::fromWire(c.rc, c.seq);
        SequenceNumber base = SequenceNumber::blockBase(c.rc, c.seq, c.seqb);
        EXPECT_EQ(base.full(), c.base);
        EXPECT_EQ(base.distanceTo(full), c.position);
    }
}

struct CircleCase {
    int32_t from, to, distance;
};

TEST(SequenceNumberTest, WireDistanceOnTheCircle) {
    const CircleCase cases[] = {
        {5, 9, 4},
        {9, 5, -4},
        {MAX31, 0, 1},  // across the wrap
        {0, MAX31, -1},
        {MAX31 - 2, 3, 6},
        {0, 1 << 30, -(1 << 30)},  // exactly half a circle counts as behind
        {0, (1 << 30) - 1, (1 << 30) - 1},
    };
    for (const CircleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(SequenceNumber::distance31(c.from, c.to), c.distance);
        EXPECT_EQ(SequenceNumber::isBefore31(c.from, c.to), c.distance > 0);
    }
}

}  // namespace
}  // namespace tamor
