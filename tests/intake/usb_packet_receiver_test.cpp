// USB intake: packets cut from the byte stream at their magic, whatever the chunking.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rxlib/data/packet_data_info.h"
#include "rxlib/data/result_code.h"
#include "rxlib/intake/usb_packet_receiver.h"
#include "tests/intake/usb_chunkings.h"
#include "tests/intake/usb_stream_model.h"
#include "testsupport/header_fields.h"
#include "testsupport/seeded_random.h"

namespace tamor {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ModelPiece;

// The same piece limit as the model's default, so the sizes below and the model agree.
constexpr int32_t kPiece = 65'536;

// A packet of size bytes (header included) whose payload never holds the magic's first byte.
Bytes packet(uint8_t ptype, uint32_t seq, std::size_t size) {
    sim::HeaderFields h;
    h.ptype = ptype;
    h.seq = seq;
    h.seqb = seq;
    const auto header = sim::encodeHeader(h);
    Bytes out(header.begin(), header.end());
    for (std::size_t i = out.size(); i < size; ++i) {
        // The seq term shifts each packet's payload, so a piece handed on from the wrong packet
        // shows in the byte compare; all values stay below 80.
        out.push_back(static_cast<uint8_t>((seq * 7 + i) % 80));  // 'T' is 84
    }
    out.resize(size);
    return out;
}

const Bytes kMagic(TamorHeader::MAGIC.begin(), TamorHeader::MAGIC.end());

void add(Bytes& stream, const Bytes& bytes) {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
}

// The intake with a consumer per kind that keeps every piece (so the intake's arrays must stay
// intact until the end of the test).
struct Intake {
    // create returns a code with the receiver, and only the receiver is kept. Kinds 1, 2 and 3
    // each get a consumer; the cases below reach them with packets of type 0x00, 0x80 and 0x40.
    Intake() : receiver(UsbPacketReceiver::create(1).second) {
        for (int32_t kind = 1; kind <= 3; ++kind) {
            receiver->registerCallback(kind, [this, kind](const PacketDataInfo& p) {
                pieces.push_back({kind, p});
            });
        }
    }
    void feed(std::span<const uint8_t> bytes) {
        // An ASSERT here ends only this call, and the caller goes on with its next chunk.
        ASSERT_EQ(receiver->putUsbData(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    }
    // Copies bytes out only when called, so a test reads every piece after all feeding.
    std::vector<ModelPiece> received() const {
        std::vector<ModelPiece> out;
        for (const auto& [kind, p] : pieces) {
            out.push_back({kind, p.toByteArray()});
        }
        return out;
    }
    std::vector<int32_t> sizes() const {
        std::vector<int32_t> out;
        for (const auto& [kind, p] : pieces) {
            out.push_back(p.size);
        }
        return out;
    }

    std::unique_ptr<UsbPacketReceiver> receiver;
    std::vector<std::pair<int32_t, PacketDataInfo>> pieces;
};

using test::cutEvery;
using test::cutInsideMagics;
using test::cutRandom;
using test::garbage;
using test::NamedChunking;

std::vector<NamedChunking> chunkings() {
    return {
        {"whole", [](const Bytes& s) { return cutEvery(s, s.size()); }},
        {"1 byte", [](const Bytes& s) { return cutEvery(s, 1); }},
        {"16 KiB", [](const Bytes& s) { return cutEvery(s, 16 * 1024); }},
        {"random up to 100 KiB", [](const Bytes& s) { return cutRandom(s, 1, 100 * 1024); }},
        {"random up to 600 KiB", [](const Bytes& s) { return cutRandom(s, 2, 600 * 1024); }},
        {"random up to 70 bytes", [](const Bytes& s) { return cutRandom(s, 3, 70); }},
        {"magic split 1+4", [](const Bytes& s) { return cutInsideMagics(s, 1); }},
        {"magic split 2+3", [](const Bytes& s) { return cutInsideMagics(s, 2); }},
        {"magic split 4+1", [](const Bytes& s) { return cutInsideMagics(s, 4); }},
    };
}

struct StreamCase {
    const char* name;
    Bytes stream;
    // Expected (kind, size) of every piece, beside the model's bytes; empty = model only.
    std::vector<std::pair<int32_t, int32_t>> pieces;
    bool discards = false;  // the intake must drop bytes that hold no packet start
};

std::vector<StreamCase> streamCases() {
    std::vector<StreamCase> cases;
    {
        // The third packet stops after 100 of its 3,000 bytes, so it stays open and none of it is
        // handed on.
        StreamCase c{"two packets and the start of a third", {}, {{1, 1000}, {2, 500}}};
        add(c.stream, packet(0x00, 1, 1000));
        add(c.stream, packet(0x80, 1, 500));
        const Bytes third = packet(0x00, 2, 3000);
        add(c.stream, Bytes(third.begin(), third.begin() + 100));
        cases.push_back(c);
    }
    {
        StreamCase c{"garbage before the first magic", {}, {{3, 300}, {1, 200}}};
        add(c.stream, garbage(3000));
        add(c.stream, packet(0x40, 1, 300));
        add(c.stream, packet(0x01, 1, 200));
        add(c.stream, kMagic);
        cases.push_back(c);
    }
    {
        // 150,000 = 2 × 65,536 + 18,928.
        StreamCase c{"150,000-byte packet", {}, {{1, kPiece}, {1, kPiece}, {1, 18'928}}};
        add(c.stream, packet(0x00, 1, 150'000));
        add(c.stream, kMagic);
        cases.push_back(c);
    }
    {
        // No empty third piece: the analyser would count it as a packet of its own.
        StreamCase c{"exactly 131,072 bytes", {}, {{2, kPiece}, {2, kPiece}, {2, 64}}};
        add(c.stream, packet(0x80, 1, 131'072));
        add(c.stream, packet(0x80, 2, 64));
        add(c.stream, kMagic);
        cases.push_back(c);
    }
    {
        // One piece exactly at the limit, closed by the following magic, with no empty piece after
        // it.
        StreamCase c{"exactly 65,536 bytes", {}, {{3, kPiece}}};
        add(c.stream, packet(0x40, 1, kPiece));
        add(c.stream, kMagic);
        cases.push_back(c);
    }
    {
        // Continuation pieces whose byte 6 looks like another kind's type stay with their packet.
        StreamCase c{"continuations keep their packet's kind",
                     {},
                     {{2, kPiece}, {2, kPiece}, {2, 18'928}, {3, kPiece}, {3, 4464}}};
        Bytes audio = packet(0x80, 1, 150'000);
        audio[kPiece + 6] = 0x40;
        audio[2 * kPiece + 6] = 0x00;
        Bytes meta = packet(0x40, 1, 70'000);
        // The metadata packet's second piece gets audio's type byte 0x80 at its byte 6.
        meta[kPiece + 6] = 0x80;
        add(c.stream, audio);
        add(c.stream, meta);
        add(c.stream, kMagic);
        cases.push_back(c);
    }
    {
        StreamCase c{"routing by type byte", {}, {{2, 200}, {3, 201}, {1, 202}, {1, 203}}};
        add(c.stream, packet(0x20, 1, 199));  // names no kind: dropped
        add(c.stream, packet(0x82, 1, 200));
        add(c.stream, packet(0x41, 1, 201));
        add(c.stream, packet(0xF0, 1, 202));
        add(c.stream, packet(0x05, 1, 203));
        add(c.stream, kMagic);
        cases.push_back(c);
    }
    {
        // A 20-byte packet has no header: none of its bytes is read as a type.
        StreamCase c{"packet shorter than a header", {}, {{1, 300}}};
        // 5 magic bytes and 15 more: 20 bytes in all.
        Bytes tiny = kMagic;
        add(tiny, Bytes(15, 0x80));
        add(c.stream, tiny);
        add(c.stream, packet(0x00, 1, 300));
        add(c.stream, kMagic);
        cases.push_back(c);
    }
    {
        // 600 KiB of filler is more than the intake's buffer, so bytes must be discarded before
        // the first magic; 70,000 − 65,536 = 4,464.
        StreamCase c{
            "600 KiB without a magic", {}, {{1, 400}, {2, kPiece}, {2, 70'000 - kPiece}}, true};
        add(c.stream, garbage(600 * 1024));
        add(c.stream, packet(0x00, 1, 400));
        add(c.stream, packet(0x80, 1, 70'000));
        add(c.stream, kMagic);
        cases.push_back(c);
    }
    {
        // Expected pieces come only from the model: 40 packets of random type, 0x20 among them,
        // with sizes from 64 bytes to about 200,000, so many span several pieces and several
        // buffers.
        StreamCase c{"mixed stream over several buffers", {}, {}};
        sim::SeededRandom random(11);
        const uint8_t types[] = {0x00, 0xF0, 0x80, 0x40, 0x20};
        for (uint32_t i = 0; i < 40; ++i) {
            add(c.stream, packet(types[random.below(5)], i, 64 + random.below(200'000)));
        }
        add(c.stream, kMagic);
        cases.push_back(c);
    }
    return cases;
}

TEST(UsbPacketReceiver, StreamTable) {
    for (const StreamCase& c : streamCases()) {
        const std::vector<ModelPiece> expected = test::modelPieces(c.stream);
        for (const NamedChunking& chunking : chunkings()) {
            SCOPED_TRACE(std::string(c.name) + ", chunks " + chunking.name);
            Intake intake;
            for (std::span<const uint8_t> chunk : chunking.cut(c.stream)) {
                intake.feed(chunk);
            }
            // Read only now: pieces must have survived every later chunk and compaction.
            const std::vector<ModelPiece> got = intake.received();
            // Compared with == rather than EXPECT_EQ, so a failure prints counts instead of every
            // byte.
            EXPECT_TRUE(got == expected) << got.size() << " pieces, expected " << expected.size();
            if (!c.pieces.empty()) {
                std::vector<std::pair<int32_t, int32_t>> shape;
                for (const ModelPiece& p : got) {
                    shape.emplace_back(p.kind, static_cast<int32_t>(p.bytes.size()));
                }
                EXPECT_EQ(shape, c.pieces);
            }
            EXPECT_EQ(intake.receiver->discardedBytes() > 0, c.discards);
        }
    }
}

TEST(UsbPacketReceiver, WholePiecesGoOnBeforeThePacketEnds) {
    Intake intake;
    Bytes stream = packet(0x00, 1, 150'000);
    const auto chunks = cutEvery(stream, 16 * 1024);  // 10 chunks, the last 2,544 bytes
    std::vector<std::size_t> countAfter;
    for (auto chunk : chunks) {
        intake.feed(chunk);
        countAfter.push_back(intake.pieces.size());
    }
    // With 16 KiB chunks, after 4 chunks (65,536 bytes) there is no piece yet, because a piece
    // must end before the last 4 bytes. After 5 chunks (81,920) the first piece goes on. The
    // second needs 131,076 bytes, reached only after chunk 9 (147,456).
    EXPECT_EQ(countAfter, (std::vector<std::size_t>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2}));
    intake.feed(kMagic);
    // The magic closes the packet, and the remaining 18,928 bytes go on as the third piece.
    EXPECT_EQ(intake.sizes(), (std::vector<int32_t>{kPiece, kPiece, 18'928}));
    // A piece starts at its packet's magic, whose first byte is 'T'.
    EXPECT_EQ(intake.pieces[0].second.getUByte(0), 'T');
}

TEST(UsbPacketReceiver, NoMagicFillsTheBufferOnlyOnce) {
    Intake intake;
    const Bytes junk = garbage(600 * 1024);
    intake.feed(junk);
    // One 600 KiB feed fills the buffer once; all of it is discarded except the last 4 bytes,
    // which may start a magic.
    EXPECT_EQ(intake.receiver->discardedBytes(), UsbPacketReceiver::BUFFER_SIZE - 4);
    EXPECT_GE(intake.receiver->getLeftSize(), 0);
    intake.feed(junk);  // keeps going, never recursing on a full buffer
    // The second feed discards more, so the total passes the 614,400 bytes of a single feed.
    EXPECT_GT(intake.receiver->discardedBytes(), int64_t{600 * 1024});
    EXPECT_TRUE(intake.pieces.empty());
}

TEST(UsbPacketReceiver, ShortPacketIsCounted) {
    Intake intake;
    Bytes stream = kMagic;
    add(stream, Bytes(40, 0));
    add(stream, kMagic);
    intake.feed(stream);
    // The magic plus 40 zero bytes, closed by the second magic, is counted as one short packet and
    // reaches no consumer.
    EXPECT_EQ(intake.receiver->shortPackets(), 1);
    EXPECT_TRUE(intake.pieces.empty());
}

TEST(UsbPacketReceiver, KindsWithoutConsumerAreDiscarded) {
    // Only kinds 2 and 7 get consumers: the type 0x00 packet has none and is discarded, and none
    // of these packets reaches kind 7.
    auto receiver = UsbPacketReceiver::create(4).second;
    std::vector<int32_t> sizes;
    receiver->registerCallback(2, [&](const PacketDataInfo& p) { sizes.push_back(p.size); });
    receiver->registerCallback(7, [&](const PacketDataInfo&) { ADD_FAILURE(); });
    Bytes stream = packet(0x00, 1, 100);
    add(stream, packet(0x80, 1, 120));
    add(stream, kMagic);
    EXPECT_EQ(receiver->putUsbData(stream.data(), static_cast<int32_t>(stream.size())), 0);
    EXPECT_EQ(sizes, std::vector<int32_t>{120});
}

TEST(UsbPacketReceiver, BadArgumentsAndDestroy) {
    // create returns the code and the receiver; the name carries the id 12.
    auto [code, receiver] = UsbPacketReceiver::create(12);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(receiver->name(), "UPR:12");
    const uint8_t byte = 0;
    // A null pointer with a length, or a negative length, is refused; a null pointer with length 0
    // is accepted and leaves the whole buffer free.
    EXPECT_EQ(receiver->putUsbData(nullptr, 4), ResultCode::kInvalidArgument);
    EXPECT_EQ(receiver->putUsbData(&byte, -1), ResultCode::kInvalidArgument);
    EXPECT_EQ(receiver->putUsbData(nullptr, 0), 0);
    EXPECT_EQ(receiver->getLeftSize(), UsbPacketReceiver::BUFFER_SIZE);
    EXPECT_EQ(receiver->destroy(), 0);
    // After destroy, further data is refused as not started.
    EXPECT_EQ(receiver->putUsbData(&byte, 1), ResultCode::kNotStarted);
}

}  // namespace
}  // namespace tamor
