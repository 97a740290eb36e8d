/*
 * Tests TamorHeader::parse on packets described in spaced hex, each placed at the start of its
 * storage and 7 bytes in. Cases cover signed and unsigned field reads and sequence numbers rebuilt
 * across wraps from rc. They also cover refusals for a short packet, a wrong magic byte, or a
 * window reaching outside its storage. Further tests show the shared default header is told apart
 * by identity, and that ptype values map to a stream kind and a data type.
 */
#include "rxlib/data/tamor_header.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rxlib/data/buffer.h"
#include "rxlib/data/data_type.h"
#include "rxlib/data/packet_data_info.h"

namespace tamor {
namespace {

// Bytes from hex digits; spaces and '|' only separate fields for the reader.
std::vector<uint8_t> fromHex(const std::string& hex) {
    // Non-hex characters are skipped, so a byte's two digits may even sit on either side of a
    // separator; a trailing odd digit is dropped because high stays pending.
    std::vector<uint8_t> out;
    int high = -1;
    for (char ch : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) {
            continue;
        }
        // Letters are upper-cased first, so 'a' and 'A' both give 10.
        int v =
            std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::toupper(ch) - 'A' + 10;
        if (high < 0) {
            high = v;
        } else {
            // Shift binds tighter than |, so the digits "0A" give (0 << 4) | 10 = 10.
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// A packet whose window holds `bytes` starting at `offset` of its storage.
Buffer packetOf(const std::vector<uint8_t>& bytes, int32_t offset = 0) {
    // Storage is sized for the leading offset plus the bytes, and the index is set before
    // appending so the window begins at offset.
    Buffer b = Buffer::create(static_cast<int32_t>(bytes.size()) + offset);
    b.index = offset;
    b.append(bytes, 0, static_cast<int32_t>(bytes.size()));
    return b;
}

// Sequence numbers are compared through full(), the rebuilt value, while seq and seqb hold the raw
// wire fields.
void expectSameFields(const TamorHeader& got, const TamorHeader& want) {
    EXPECT_EQ(got.pts, want.pts);
    EXPECT_EQ(got.dts, want.dts);
    EXPECT_EQ(got.fullSeqNum.full(), want.fullSeqNum.full());
    EXPECT_EQ(got.seqNumBase.full(), want.seqNumBase.full());
    EXPECT_EQ(got.ver, want.ver);
    EXPECT_EQ(got.ptype, want.ptype);
    EXPECT_EQ(got.rc, want.rc);
    EXPECT_EQ(got.seq, want.seq);
    EXPECT_EQ(got.seqb, want.seqb);
    EXPECT_EQ(got.fbs, want.fbs);
    EXPECT_EQ(got.pp, want.pp);
    EXPECT_EQ(got.tms, want.tms);
    EXPECT_EQ(got.spare, want.spare);
    EXPECT_EQ(got.padding, want.padding);
    EXPECT_EQ(got.cryptAlgo, want.cryptAlgo);
    EXPECT_EQ(got.keyLength, want.keyLength);
    EXPECT_EQ(got.auth, want.auth);
}

// A header of nullopt means parse must return null for that wire.
struct HeaderCase {
    const char* name;
    std::string wire;
    std::optional<TamorHeader> header;  // none: the packet carries no header
};

// Field order on the wire:
// magic ver ptype rc | seq | seqb | fbs pp tms | spare | padding | 6 unread |
// pts | dts | 8 unread | cryptAlgo keyLength auth | 5 unread
const HeaderCase kCases[] = {
    {"video slice with FEC and cipher",
     // ver 1, ptype 16, rc 0, seq 100, seqb 100, fbs 10, pp 2, tms 3, spare 0x01020304,
     // padding 256, pts 1000, dts 900, cryptAlgo 1, keyLength 2, auth 1
     "54414D4F52 01 10 00 | 00000064 | 00000064 | 0A 02 0003 | 01020304 | 0100 | 000000000000 |"
     "00000000000003E8 | 0000000000000384 | 0000000000000000 | 01 02 01 | 0000000000",
     TamorHeader{.pts = 1000,
                 .dts = 900,
                 .fullSeqNum = SequenceNumber(100),
                 .seqNumBase = SequenceNumber(100),
                 .ver = 1,
                 .ptype = 16,
                 .rc = 0,
                 .seq = 100,
                 .seqb = 100,
                 .fbs = 10,
                 .pp = 2,
                 .tms = 3,
                 .spare = 0x01020304,
                 .padding = 256,
                 .cryptAlgo = 1,
                 .keyLength = 2,
                 .auth = 1}},
    {"parity with high bytes read signed or unsigned as the field says",
     // ver -1, ptype 240, rc 0, seq 5, seqb 3, fbs 128, pp -128, tms 65535, spare -1,
     // padding 65535, pts -1, dts -2, cryptAlgo -128, keyLength -1, auth -1
     "54414D4F52 FF F0 00 | 00000005 | 00000003 | 80 80 FFFF | FFFFFFFF | FFFF | FFFFFFFFFFFF |"
     "FFFFFFFFFFFFFFFF | FFFFFFFFFFFFFFFE | FFFFFFFFFFFFFFFF | 80 FF FF | FFFFFFFFFF",
     TamorHeader{.pts = -1,
                 .dts = -2,
                 .fullSeqNum = SequenceNumber(5),
                 .seqNumBase = SequenceNumber(3),
                 .ver = -1,
                 .ptype = 240,
                 .rc = 0,
                 .seq = 5,
                 .seqb = 3,
                 .fbs = 128,
                 .pp = -128,
                 .tms = 65535,
                 .spare = -1,
                 .padding = 65535,
                 .cryptAlgo = -128,
                 .keyLength = -1,
                 .auth = -1}},
    {"block that began before the wrap",
     // rc 1, seq 2, seqb 2147483646: full 2^31 + 2, base 2147483646 (position 4)
     "54414D4F52 00 00 01 | 00000002 | 7FFFFFFE | 06 01 0001 | 00000000 | 0000 | 000000000000 |"
     "0000000000000000 | 0000000000000000 | 0000000000000000 | 00 00 00 | 0000000000",
     TamorHeader{.pts = 0,
                 .dts = 0,
                 .fullSeqNum = SequenceNumber(2147483650LL),
                 .seqNumBase = SequenceNumber(2147483646LL),
                 .ver = 0,
                 .ptype = 0,
                 .rc = 1,
                 .seq = 2,
                 .seqb = 2147483646,
                 .fbs = 6,
                 .pp = 1,
                 .tms = 1}},
    {"first packet after the third wrap",
     // rc 3, seq 0, seqb 0: full = base = 3 * 2^31
     "54414D4F52 00 81 03 | 00000000 | 00000000 | 00 00 0001 | 00000000 | 0000 | 000000000000 |"
     "0000000000000000 | 0000000000000000 | 0000000000000000 | 00 00 00 | 0000000000",
     TamorHeader{.fullSeqNum = SequenceNumber(6442450944LL),
                 .seqNumBase = SequenceNumber(6442450944LL),
                 .ptype = 0x81,
                 .rc = 3,
                 .seq = 0,
                 .seqb = 0,
                 .tms = 1}},
    {"seq with the top bit set is taken signed, unmasked",
     // rc 0, seq -1 (FFFFFFFF), seqb 0: full -1, base 0 - 2^31 since seq < seqb
     "54414D4F52 00 00 00 | FFFFFFFF | 00000000 | 00 00 0000 | 00000000 | 0000 | 000000000000 |"
     "0000000000000000 | 0000000000000000 | 0000000000000000 | 00 00 00 | 0000000000",
     TamorHeader{.fullSeqNum = SequenceNumber(-1),
                 .seqNumBase = SequenceNumber(-2147483648LL),
                 .seq = -1,
                 .seqb = 0}},
    {"63 bytes: no header whatever the bytes",
     "54414D4F52 01 10 00 | 00000064 | 00000064 | 0A 02 0003 | 01020304 | 0100 | 000000000000 |"
     "00000000000003E8 | 0000000000000384 | 0000000000000000 | 01 02 01 | 00000000",
     std::nullopt},
    {"fifth magic byte differs",
     "54414D4F58 01 10 00 | 00000064 | 00000064 | 0A 02 0003 | 01020304 | 0100 | 000000000000 |"
     "00000000000003E8 | 0000000000000384 | 0000000000000000 | 01 02 01 | 0000000000",
     std::nullopt},
    {"first magic byte differs",
     "74414D4F52 01 10 00 | 00000064 | 00000064 | 0A 02 0003 | 01020304 | 0100 | 000000000000 |"
     "00000000000003E8 | 0000000000000384 | 0000000000000000 | 01 02 01 | 0000000000",
     std::nullopt},
    {"empty packet", "", std::nullopt},
};

// The "63 bytes" row is the first row with one trailing byte removed, so it shows the length check
// alone rejects it.
TEST(TamorHeaderTest, ParsesWireBytes) {
    for (const HeaderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A nonzero offset shows the fields are read relative to the window's index, not storage
        // position 0.
        for (int32_t offset : {0, 7}) {  // at the start of the storage and further in
            SCOPED_TRACE(offset);
            Buffer packet = packetOf(fromHex(c.wire), offset);
            TamorHeaderRef h = TamorHeader::parse(packet);
            // ASSERT rather than EXPECT, so the dereference below runs only when presence matched.
            ASSERT_EQ(h != nullptr, c.header.has_value());
            if (h) {
                expectSameFields(*h, *c.header);
                // A parsed header is a new record, so it is never taken for the shared default
                // even when its values match.
                EXPECT_FALSE(h->isDefault());
            }
        }
    }
}

// 64 bytes with only the magic set is accepted, which with the 63-byte row puts the minimum length
// at exactly 64.
TEST(TamorHeaderTest, SixtyFourBytesIsAHeaderWithEmptyPayload) {
    std::vector<uint8_t> bytes(64, 0);
    std::copy(TamorHeader::MAGIC.begin(), TamorHeader::MAGIC.end(), bytes.begin());
    Buffer packet = packetOf(bytes);
    // Pins the window length at exactly 64 bytes.
    packet.size = 64;
    EXPECT_NE(TamorHeader::parse(packet), nullptr);
}

TEST(TamorHeaderTest, WindowClaimingBytesOutsideItsStorageHasNoHeader) {
    std::vector<uint8_t> bytes(40, 0);
    std::copy(TamorHeader::MAGIC.begin(), TamorHeader::MAGIC.end(), bytes.begin());
    Buffer packet = packetOf(bytes);
    packet.size = 1500;  // a producer's length beyond the 40 bytes received
    EXPECT_EQ(TamorHeader::parse(packet), nullptr);
    // A negative index puts the window's start before the storage, which is refused as well.
    packet.index = -5;
    EXPECT_EQ(TamorHeader::parse(packet), nullptr);
}

// seq, seqb and both sequence numbers of the default are -1, and ptype is 0.
TEST(TamorHeaderTest, DefaultIsKnownByIdentityNotByValue) {
    EXPECT_TRUE(TamorHeader::DEFAULT.isDefault());
    EXPECT_EQ(TamorHeader::DEFAULT.seq, -1);
    EXPECT_EQ(TamorHeader::DEFAULT.seqb, -1);
    EXPECT_EQ(TamorHeader::DEFAULT.fullSeqNum.full(), -1);
    EXPECT_EQ(TamorHeader::DEFAULT.seqNumBase.full(), -1);
    EXPECT_EQ(TamorHeader::DEFAULT.ptype, 0);

    // A default-constructed header carries the same values yet is not the default, so isDefault
    // compares identity.
    TamorHeader fresh;  // same values, a different record
    expectSameFields(fresh, TamorHeader::DEFAULT);
    EXPECT_FALSE(fresh.isDefault());

    EXPECT_TRUE(defaultHeaderRef()->isDefault());
    // Every call hands out the same shared record.
    EXPECT_EQ(defaultHeaderRef().get(), defaultHeaderRef().get());
}

TEST(TamorHeaderTest, FreshPacketStartsWithDefaultHeader) {
    // 42 is the receive time; a new packet starts with the shared default header, packet index 0
    // and sequence number 0.
    PacketDataInfo p(Buffer::create(8), 42);
    EXPECT_TRUE(p.header->isDefault());
    EXPECT_EQ(p.receiveTime, 42);
    EXPECT_EQ(p.packetIndex, 0);
    EXPECT_EQ(p.seqNum.full(), 0);
}

struct KindCase {
    int32_t ptype;
    StreamKind kind;
    DataType type;
};

// In this table 0x00-0x0F give video, 0x80-0xEF audio, 0x40 and 0x41 metadata, and 0x10, 0x20 and
// 0x30 no kind. Only 0xF0 yields DataType::PP, and it counts as video.
TEST(TamorHeaderTest, PacketTypeClassification) {
    const KindCase cases[] = {
        {0x00, StreamKind::Video, DataType::MS},    {0x01, StreamKind::Video, DataType::MS},
        {0x0F, StreamKind::Video, DataType::MS},    {0xF0, StreamKind::Video, DataType::PP},
        {0x80, StreamKind::Audio, DataType::MS},    {0x81, StreamKind::Audio, DataType::MS},
        {0xEF, StreamKind::Audio, DataType::MS},    {0xC0, StreamKind::Audio, DataType::MS},
        {0x40, StreamKind::Metadata, DataType::MS}, {0x41, StreamKind::Metadata, DataType::MS},
        {0x10, StreamKind::None, DataType::MS},     {0x20, StreamKind::None, DataType::MS},
        {0x30, StreamKind::None, DataType::MS},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.ptype);
        EXPECT_EQ(TamorHeader::kindOf(c.ptype), c.kind);
        EXPECT_EQ(dataTypeOf(c.ptype), c.type);
    }
    // 239 is 0xEF, the highest audio value in the table, and it still gives MS.
    EXPECT_EQ(dataTypeOf(239), DataType::MS);
}

}  // namespace
}  // namespace tamor
