// The simulator's headers against bytes written out by hand from the wire layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testsupport/header_fields.h"
#include "testsupport/stream_simulator.h"

namespace tamor::sim {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes headerOf(const Datagram& d) {
    return Bytes(d.bytes.begin(), d.bytes.begin() + 64);
}

TEST(HeaderBytes, EveryFieldAtItsOffset) {
    HeaderFields f;
    f.ver = 0x7F;
    f.ptype = 0xF0;
    f.rc = 0x81;
    f.seq = 0x01020304;
    f.seqb = 0x7FFFFFFE;
    f.fbs = 0x80;
    f.pp = 0x80;
    f.tms = 0xFFFF;
    f.spare = 0xA1A2A3A4;
    f.padding = 0x0100;
    f.pts = -1;
    f.dts = 0x1122334455667788;
    f.cryptAlgo = 0x80;
    f.keyLength = 0x02;
    f.auth = 0xFF;
    const Bytes expected = {
        'T',  'A',  'M',  'O',  'R',  0x7F, 0xF0, 0x81,  // magic ver ptype rc
        0x01, 0x02, 0x03, 0x04, 0x7F, 0xFF, 0xFF, 0xFE,  // seq seqb
        0x80, 0x80, 0xFF, 0xFF, 0xA1, 0xA2, 0xA3, 0xA4,  // fbs pp tms spare
        0x01, 0x00, 0,    0,    0,    0,    0,    0,     // padding, unused
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // pts
        0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // dts
        0,    0,    0,    0,    0,    0,    0,    0,     // unused
        0x80, 0x02, 0xFF, 0,    0,    0,    0,    0,     // cryptAlgo keyLength auth, unused
    };
    const auto out = encodeHeader(f);
    EXPECT_EQ(Bytes(out.begin(), out.end()), expected);
}

// The sequence number's top bit is not part of it; the rollover count goes above 31 bits.
TEST(HeaderBytes, FullSequenceNumberReadBack) {
    struct Case {
        uint8_t rc;
        uint32_t seq;
        int64_t fullSeq;
    };
    for (const Case c :
         {Case{0, 0, 0}, Case{0, 0x7FFFFFFF, 0x7FFFFFFF}, Case{1, 5, kSeqRollover + 5},
          Case{0, 0x80000007, 7}, Case{0xFF, 0x01020304, 0xFF * kSeqRollover + 0x01020304}}) {
        HeaderFields f;
        f.rc = c.rc;
        f.seq = c.seq;
        EXPECT_EQ(fullSeqOfHeader(encodeHeader(f).data()), c.fullSeq) << int{c.rc} << " " << c.seq;
    }
}

// A 3000-byte frame, 2 media slices per block and 1 parity packet, from sequence 100:
// block 0 = seq 100 (MS), 101 (MS), 102 (PP); block 1 = 103 (MS), 104 (PP).
// 3000 bytes = 3 units of 1408 less 1224 bytes of padding.
TEST(HeaderBytes, FecVideoFrame) {
    StreamConfig c;
    c.ptype = kPtypeH264;
    c.fecMediaPerBlock = 2;
    c.fecParity = 1;
    c.firstSeq = 100;
    StreamSimulator sim(c);
    const auto out = sim.sendFrame(Bytes(3000, 0xAB), 0x0102030405060708, 0x0A0B);
    ASSERT_EQ(out.size(), 5u);
    const Bytes first = {
        'T',  'A',  'M', 'O', 'R', 1, 0x00, 0,     //
        0,    0,    0,   100, 0,   0, 0,    100,   // seq 100, seqb 100
        3,    1,    0,   3,   0,   0, 0,    0,     // fbs 3, pp 1, tms 3
        0x04, 0xC8, 0,   0,   0,   0, 0,    0,     // padding 1224
        1,    2,    3,   4,   5,   6, 7,    8,     // pts
        0,    0,    0,   0,   0,   0, 0x0A, 0x0B,  // dts
        0,    0,    0,   0,   0,   0, 0,    0,     //
        0,    0,    0,   0,   0,   0, 0,    0,     // no cipher, no auth
    };
    EXPECT_EQ(headerOf(out[0]), first);
    Bytes parity = first;
    parity[6] = 0xF0;  // parity packet type
    parity[11] = 102;  // seq 102, same seqb
    EXPECT_EQ(headerOf(out[2]), parity);
    Bytes lastBlock = first;
    lastBlock[11] = 104;
    lastBlock[15] = 103;  // seqb 103
    lastBlock[16] = 2;    // fbs: 1 slice + 1 parity
    lastBlock[6] = 0xF0;
    EXPECT_EQ(headerOf(out[4]), lastBlock);
    for (const Datagram& d : out) {
        EXPECT_EQ(d.bytes.size(), 64u + 1408u);
    }
    EXPECT_EQ(sim.nextSeq(), 105);
}

// Rollover: the block starts at 2^31 - 1; its second packet is rc 1, seq 0, seqb 0x7FFFFFFF.
TEST(HeaderBytes, BlockAcrossRollover) {
    StreamConfig c;
    c.ptype = kPtypeAudio;
    c.fecMediaPerBlock = 2;
    c.fecParity = 1;
    c.firstSeq = kSeqRollover - 1;
    StreamSimulator sim(c);
    const auto out = sim.sendFrame(Bytes(2000, 1), 5, 5);
    ASSERT_EQ(out.size(), 3u);
    const Bytes h0(out[0].bytes.begin() + 5, out[0].bytes.begin() + 16);
    const Bytes h1(out[1].bytes.begin() + 5, out[1].bytes.begin() + 16);
    EXPECT_EQ(h0, (Bytes{1, 0x80, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(h1, (Bytes{1, 0x80, 1, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(out[1].fullSeq, kSeqRollover);
}

// Without FEC: one header, then header-less continuation datagrams; tms counts them all and
// seqb is the frame's first sequence number. Protection fields come from the keys.
TEST(HeaderBytes, NoFecFrameWithProtection) {
    StreamConfig c;
    c.ptype = kPtypeMeta;
    c.noFecDatagramSize = 1000;
    c.cryptAlgo = 1;
    c.key = Bytes(32, 7);
    c.authKey = Bytes(32, 9);
    c.firstSeq = 0x01000000;
    StreamSimulator sim(c);
    // first datagram: 1000 - 64 - 32 = 904 bytes; then 968 each: 904 + 968 + 128 = 2000.
    const auto out = sim.sendFrame(Bytes(2000, 3), 0, 0);
    ASSERT_EQ(out.size(), 3u);
    const Bytes expected = {
        'T', 'A', 'M', 'O', 'R', 1, 0x40, 0,  //
        1,   0,   0,   0,   1,   0, 0,    0,  // seq = seqb = 0x01000000
        0,   0,   0,   3,   0,   0, 0,    0,  // no FEC, tms 3
        0,   0,   0,   0,   0,   0, 0,    0,  //
        0,   0,   0,   0,   0,   0, 0,    0,  //
        0,   0,   0,   0,   0,   0, 0,    0,  //
        0,   0,   0,   0,   0,   0, 0,    0,  //
        1,   2,   1,   0,   0,   0, 0,    0,  // AES, 32-byte key, auth
    };
    EXPECT_EQ(headerOf(out[0]), expected);
    EXPECT_EQ(out[0].bytes.size(), 1000u);
    EXPECT_FALSE(out[1].hasHeader);
    EXPECT_EQ(out[1].bytes.size(), 1000u);
    EXPECT_EQ(out[2].bytes.size(), 128u + 32u);
    EXPECT_EQ(out[2].fullSeq, 0x01000002);
}

TEST(HeaderBytes, HookEditsTheHeader) {
    StreamConfig c;
    c.headerHook = [](HeaderFields& h) {
        h.ver = 0x55;
        h.spare = 0x12345678;
    };
    StreamSimulator sim(c);
    const auto out = sim.sendFrame(Bytes(10, 0), 0, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes[5], 0x55);
    EXPECT_EQ(Bytes(out[0].bytes.begin() + 20, out[0].bytes.begin() + 24),
              (Bytes{0x12, 0x34, 0x56, 0x78}));
}

TEST(HeaderBytes, RefusesImpossibleConfigs) {
    const auto make = [](auto edit) {
        StreamConfig c;
        edit(c);
        StreamSimulator sim(c);
    };
    EXPECT_THROW(make([](StreamConfig& c) {
                     c.fecMediaPerBlock = 250;
                     c.fecParity = 6;
                 }),
                 std::invalid_argument);
    EXPECT_THROW(make([](StreamConfig& c) { c.fecParity = 2; }), std::invalid_argument);
    EXPECT_THROW(make([](StreamConfig& c) { c.noFecDatagramSize = 64; }), std::invalid_argument);
    EXPECT_THROW(make([](StreamConfig& c) { c.key = Bytes(24, 0); }), std::invalid_argument);
    EXPECT_THROW(make([](StreamConfig& c) { c.cryptAlgo = 1; }), std::invalid_argument);
}

}  // namespace
}  // namespace tamor::sim
