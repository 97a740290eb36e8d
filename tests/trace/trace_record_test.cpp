#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "rxlib/trace/trace.h"

namespace tamor {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes slot(const Trace& trace, int32_t index) {
    const auto bytes =
        trace.buffer().subspan(static_cast<size_t>(index) * Trace::RECORD_SIZE, Trace::RECORD_SIZE);
    return {bytes.begin(), bytes.end()};
}

struct EncodingCase {
    const char* what;
    int64_t time;
    int32_t traceId;
    Trace::Event event;
    bool wide;  // p48 form
    int32_t p32;
    int32_t p16;
    int64_t p48;
    Bytes expected;
};

class TraceRecordEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(TraceRecordEncoding, BytesOfTheRecord) {
    const EncodingCase& c = GetParam();
    Trace timeFirst(1, false);
    Trace timeLast(1, false);
    if (c.wide) {
        timeFirst.set(c.time, c.traceId, c.event, c.p48);
        timeLast.set(c.traceId, c.event, c.p48, c.time);
    } else {
        timeFirst.set(c.time, c.traceId, c.event, c.p32, c.p16);
        timeLast.set(c.traceId, c.event, c.p32, c.p16, c.time);
    }
    EXPECT_EQ(slot(timeFirst, 0), c.expected) << c.what;
    EXPECT_EQ(slot(timeLast, 0), c.expected) << c.what;
}

// Expected bytes: time (0-6), event (7), trace id (8-9), then p16 (10-11) and p32 (12-15) or
// the low 48 bits of p48 (10-15).
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    KnownRecords, TraceRecordEncoding,
    ::testing::Values(
        EncodingCase{"start", 0x0102030405060708LL, 7, Trace::START, false, 42, 0, 0,
            {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x00,  0x07, 0x00,  0x00, 0x00,  0x2A, 0x00, 0x00, 0x00}},
        // The top byte of the time gives way to the event id 53 (0x35).
        EncodingCase{"top byte of time", static_cast<int64_t>(0xFF00000000000001ULL), 1,
            Trace::PA_REQUEST_CHECK_DATA, true, 0, 0, 9,
            {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x35,  0x01, 0x00,  0x09, 0x00,  0x00, 0x00, 0x00, 0x00}},
        // p48 = 2^16 + 2: 02 00 at 10-11, 01 00 00 00 at 12-15.
        EncodingCase{"p48 split", 5, 3, Trace::CD_DO_CHECK_START, true, 0, 0, 65538,
            {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64,  0x03, 0x00,  0x02, 0x00,  0x01, 0x00, 0x00, 0x00}},
        // Bits above 48 of p48 and above 16 of the trace id are dropped.
        EncodingCase{"p48 and id truncated", 0, 0x12345, Trace::CD_DEFER_PACKET, true, 0, 0,
            static_cast<int64_t>(0xABCD112233445566ULL),
            {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x73,  0x45, 0x23,  0x66, 0x55,  0x44, 0x33, 0x22, 0x11}},
        // Negative parameters keep their two's complement low bits.
        EncodingCase{"negative p32 and p16", 0x10, 2, Trace::DD_DO_DECRYPT_END, false, -4004, -1, 0,
            {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC9,  0x02, 0x00,  0xFF, 0xFF,  0x5C, 0xF0, 0xFF, 0xFF}},
        EncodingCase{"p16 above 16 bits", 0, 1, Trace::FR_DO_RECOVER_END, false, 1, 0x12345, 0,
            {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xDD,  0x01, 0x00,  0x45, 0x23,  0x01, 0x00, 0x00, 0x00}}),
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.what; *p != 0; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
        }
        return name;
    });
// clang-format on

// Records carry their number in p32 so each slot tells which record it holds.
void recordNumbered(Trace& trace, int32_t count) {
    for (int32_t n = 1; n <= count; ++n) {
        trace.set(n, 1, Trace::START, n, 0);
    }
}

int32_t numberIn(const Trace& trace, int32_t index) {
    const Bytes b = slot(trace, index);
    return b[12] | b[13] << 8 | b[14] << 16 | b[15] << 24;
}

TEST(TraceSlots, NonRingKeepsTheFirstRecordsAndCountsTheRest) {
    Trace trace(4, false);
    recordNumbered(trace, 6);
    EXPECT_EQ(trace.count(), 6U);
    EXPECT_TRUE(trace.isFull());
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(numberIn(trace, i), i + 1);
    }
}

TEST(TraceSlots, RingOverwritesTheOldestRecords) {
    Trace trace(4, true);
    recordNumbered(trace, 6);
    EXPECT_EQ(trace.count(), 6U);
    EXPECT_FALSE(trace.isFull());
    EXPECT_EQ(numberIn(trace, 0), 5);
    EXPECT_EQ(numberIn(trace, 1), 6);
    EXPECT_EQ(numberIn(trace, 2), 3);
    EXPECT_EQ(numberIn(trace, 3), 4);
}

TEST(TraceSlots, EmptyTracesDropRecords) {
    for (const bool ring : {false, true}) {
        Trace trace(0, ring);
        trace.set(1, 1, Trace::START, 1, 0);  // no division by a zero capacity
        EXPECT_EQ(trace.count(), 1U);
        EXPECT_TRUE(trace.buffer().empty());
    }
}

// A signed 32-bit counter would turn into negative slots after 2^31 records of a long ring
// trace; the count is 64-bit unsigned (the writer's wrap is tested with such a count).
static_assert(std::is_same_v<decltype(std::declval<Trace>().count()), uint64_t>);

TEST(TraceSlots, NegativeCountIsRefused) {
    EXPECT_THROW(Trace(-1, false), std::invalid_argument);
}

struct PackCase {
    int32_t mediaType;
    TraceSpecInfo spec;
    int32_t expected;
};

TEST(TraceSpecPacking, Table) {
    const PackCase cases[] = {
        // video: format 2 + 1 in bits 0-2, parity 4 in bits 3-7, crypt 1 << 8, key 2 << 11,
        // auth 1 << 13
        {1, {2, 4, 1, 2, 1, -1}, 3 + (4 << 3) + 256 + 4096 + 8192},
        // audio: the format as an unsigned byte, + 1, masked: 256 leaves nothing in bits 0-2
        {2, {-1, 0, 0, 0, 0, -1}, 0},
        {2, {3, 5, 0, 1, 0, -1}, 4 + (5 << 3) + 2048},
        // audio packet type 128: 129 masked to 1 does not spill into the parity bits
        {2, {128, 2, 0, 0, 0, -1}, 1 + (2 << 3)},
        // metadata: no format part
        {3, {7, 2, 0, 0, 0, -1}, 2 << 3},
        // parity recorded as the count itself; 31 and above as 31; a negative one as 0
        {1, {0, 10, 0, 0, 0, -1}, 1 + (10 << 3)},
        {1, {0, 31, 0, 0, 0, -1}, 1 + (31 << 3)},
        {1, {0, 40, 0, 0, 0, -1}, 1 + (31 << 3)},
        {1, {0, -3, 0, 0, 0, -1}, 1},
        // fields wider than their bits are masked, never reaching the next field
        {1, {6, 0, 9, 5, 3, -1}, 7 + (1 << 8) + (1 << 11) + (1 << 13)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Trace::packSpec(c.spec, c.mediaType), c.expected) << c.mediaType;
    }
}

TEST(TraceSpecPacking, UnpackReadsTheFieldsAsLaidOut) {
    for (int32_t parity : {0, 2, 10, 30}) {
        const TraceSpecInfo spec{5, parity, 3, 2, 1, -1};
        const TraceSpecInfo video = TraceSpecInfo::unpack(spec.pack(1), 1);
        EXPECT_EQ(video, (TraceSpecInfo{6, parity, 3, 2, 1, 6}));
        EXPECT_TRUE(video.parityExact());
        const TraceSpecInfo audio =
            TraceSpecInfo::unpack(TraceSpecInfo{128, parity, 0, 0, 0, -1}.pack(2), 2);
        EXPECT_EQ(audio, (TraceSpecInfo{1, parity, 0, 0, 0, -1}));
    }
    // A capped parity is not exact: the slot class of its packets cannot be told.
    EXPECT_FALSE(TraceSpecInfo::unpack(TraceSpecInfo{0, 40, 0, 0, 0, -1}.pack(1), 1).parityExact());
    EXPECT_FALSE(TraceSpecInfo::NONE.parityExact());
}

}  // namespace
}  // namespace tamor
