// USB cutting rules, driven synchronously: the pieces and drops of each byte stream, whatever
// its chunking and the array size.
#include "rxlib/intake/usb_packet_cutter.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/intake/usb_chunkings.h"
#include "tests/intake/usb_stream_model.h"
#include "testsupport/header_fields.h"
#include "testsupport/seeded_random.h"

namespace tamor {
namespace {

using Bytes = std::vector<uint8_t>;
using Drop = UsbPacketCutter::Drop;

constexpr int32_t kPiece = UsbPacketCutter::PIECE_SIZE;
constexpr int32_t kSmallest = UsbPacketCutter::minCapacity(kPiece);  // 65,541
// The larger array size, tried beside the smallest one the cutter accepts, so every case runs both
// with almost no spare room and with room for several pieces.
constexpr int32_t kIntakeSize = 524'288;

const Bytes kMagic(TamorHeader::MAGIC.begin(), TamorHeader::MAGIC.end());

// A packet of size bytes (header included) whose payload never holds the magic's first byte.
Bytes packet(uint8_t ptype, std::size_t size) {
    sim::HeaderFields h;
    h.ptype = ptype;
    const auto header = sim::encodeHeader(h);
    Bytes out(header.begin(), header.end());
    for (std::size_t i = out.size(); i < size; ++i) {
        out.push_back(static_cast<uint8_t>(i % 80));  // 'T' is 84
    }
    // Shortens the encoded header itself when size is below its length; otherwise it changes
    // nothing.
    out.resize(size);
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Clock handed to every cutter: each call returns the next value. It is shared by all tests and
// never reset, so checks compare against its current value, not a fixed number.
int64_t ticks = 0;
int64_t tick() {
    return ++ticks;
}

std::string kindName(StreamKind kind) {
    switch (kind) {
        case StreamKind::Video:
            return "video";
        case StreamKind::Audio:
            return "audio";
        case StreamKind::Metadata:
            return "meta";
        default:
            return "none";
    }
}

// A reason outside the four named ones prints as "?".
std::string dropName(Drop reason) {
    switch (reason) {
        case Drop::BeforeMagic:
            return "before-magic";
        case Drop::NoPacketStart:
            return "no-start";
        case Drop::ShortPacket:
            return "short";
        case Drop::NoKind:
            return "no-kind";
    }
    return "?";
}

// Keeps every piece (so no array may be reused before the end of the test) and writes each event
// as "<kind or drop> <bytes>".
struct Recorder : UsbPacketCutter::Output {
    explicit Recorder(int32_t capacity) : capacity(capacity) {}

    // Each call makes a new array with the first one's capacity and counts it, so a test can see
    // exactly when the cutter ran out of room.
    Buffer freshArray() override {
        ++freshArrays;
        return Buffer::create(capacity);
    }
    void piece(StreamKind kind, const PacketDataInfo& p) override {
        events.push_back(kindName(kind) + " " + std::to_string(p.size));
        pieces.push_back(p);
        accounted += p.size;
    }
    void dropped(Drop reason, int32_t bytes) override {
        events.push_back(dropName(reason) + " " + std::to_string(bytes));
        accounted += bytes;
    }

    const int32_t capacity;
    int32_t freshArrays = 0;
    int64_t accounted = 0;  // bytes handed on or dropped
    std::vector<std::string> events;
    std::vector<PacketDataInfo> pieces;
};

// Pairs a cutter with its Recorder and counts the bytes fed, so a test can check that no byte is
// lost or counted twice.
struct Cutter {
    explicit Cutter(int32_t capacity)
        : out(capacity), cutter(kPiece, Buffer::create(capacity), out, tick) {}
    void feed(std::span<const uint8_t> bytes) {
        cutter.put(bytes.data(), static_cast<int32_t>(bytes.size()));
        fed += static_cast<int64_t>(bytes.size());
    }
    void feedAll(const std::vector<std::span<const uint8_t>>& chunks) {
        for (auto chunk : chunks) {
            feed(chunk);
        }
    }
    // Every byte taken in is handed on, dropped or still pending, exactly once.
    void expectAccounted() const { EXPECT_EQ(out.accounted + cutter.pending(), fed); }

    // Must stay declared before cutter: members are built in declaration order, and cutter is
    // constructed with a reference to this Recorder.
    Recorder out;
    UsbPacketCutter cutter;
    int64_t fed = 0;
};

using test::cutEvery;
using test::cutInsideMagics;
using test::cutRandom;
using test::garbage;
using test::NamedChunking;

// Built once on first use and shared by every test in this file.
const std::vector<NamedChunking>& chunkings() {
    static const std::vector<NamedChunking> all = {
        {"whole", [](const Bytes& s) { return cutEvery(s, s.size()); }},
        {"1 byte", [](const Bytes& s) { return cutEvery(s, 1); }},
        {"16 KiB", [](const Bytes& s) { return cutEvery(s, 16 * 1024); }},
        {"random up to 70 bytes", [](const Bytes& s) { return cutRandom(s, 3, 70); }},
        {"random up to 100 KiB", [](const Bytes& s) { return cutRandom(s, 1, 100 * 1024); }},
        {"magic split 1+4", [](const Bytes& s) { return cutInsideMagics(s, 1); }},
        {"magic split 2+3", [](const Bytes& s) { return cutInsideMagics(s, 2); }},
        {"magic split 3+2", [](const Bytes& s) { return cutInsideMagics(s, 3); }},
        {"magic split 4+1", [](const Bytes& s) { return cutInsideMagics(s, 4); }},
    };
    return all;
}

struct CutCase {
    const char* name;
    Bytes stream;
    std::vector<std::string> events;
    int32_t pending;  // bytes still waiting at the end
};

std::vector<CutCase> cutCases() {
    // Offsets kPiece + 6 and 2 * kPiece + 6 are byte 6 of the second and third pieces, where a
    // packet's first piece holds its type byte.
    Bytes audioWithOddBytes = packet(0x80, 150'000);
    audioWithOddBytes[kPiece + 6] = 0x40;  // continuation pieces look like other kinds' headers
    audioWithOddBytes[2 * kPiece + 6] = 0x00;
    // Partial magics among filler: 100 + 4 + 10 + 2 = 116 bytes, so with the 3,000 filler bytes
    // before them, 3,116 bytes precede the first magic.
    Bytes notQuiteMagics = join({garbage(100), {'T', 'A', 'M', 'O'}, garbage(10), {'T', 'A'}});
    // A stream ending in a lone magic leaves that magic's 5 bytes pending as an open packet, and a
    // magic plus 95 bytes leaves 100. Worked sizes: 150,000 = 2 × 65,536 + 18,928 and 70,000 =
    // 65,536 + 4,464. In the open-packet cases only bytes before the last 4 can go on: kPiece + 3
    // keeps all pending, kPiece + 4 passes one piece and keeps 4, and 3 × kPiece + 100 passes
    // three pieces and keeps 100.
    return {
        {"two packets and the start of a third",
         join({packet(0x00, 1000), packet(0x80, 500), Bytes(kMagic), garbage(95)}),
         {"video 1000", "audio 500"},
         100},
        {"garbage before the magic, with partial magics in it",
         join({garbage(3000), notQuiteMagics, packet(0x40, 300), packet(0x01, 200), kMagic}),
         {"before-magic 3116", "meta 300", "video 200"},
         5},
        {"packet longer than a piece",
         join({packet(0x00, 150'000), kMagic}),
         {"video 65536", "video 65536", "video 18928"},
         5},
        {"packet of exactly two pieces: no empty third",
         join({packet(0x80, 131'072), packet(0x80, 64), kMagic}),
         {"audio 65536", "audio 65536", "audio 64"},
         5},
        {"continuations keep their packet's kind",
         join({audioWithOddBytes, packet(0x40, 70'000), kMagic}),
         {"audio 65536", "audio 65536", "audio 18928", "meta 65536", "meta 4464"},
         5},
        {"routing by type byte",
         join({packet(0x20, 70'000), packet(0x82, 200), packet(0x41, 201), packet(0xF0, 202),
               packet(0x05, 203), kMagic}),
         {"no-kind 65536", "no-kind 4464", "audio 200", "meta 201", "video 202", "video 203"},
         5},
        {"packets shorter than a header are not read",
         join({kMagic, Bytes(15, 0x80), kMagic, kMagic, packet(0x00, 300), kMagic}),
         {"short 20", "short 5", "short 5", "video 300"},
         5},
        {"open packet: a magic may still arrive in its last 4 bytes",
         packet(0x00, kPiece + 3),
         {},
         kPiece + 3},
        {"open packet: a whole piece clear of the last 4 bytes goes on",
         packet(0x00, kPiece + 4),
         {"video 65536"},
         4},
        {"open packet: whole pieces go on, the rest waits",
         packet(0x40, 3 * kPiece + 100),
         {"meta 65536", "meta 65536", "meta 65536"},
         100},
        {"no magic at all", garbage(5000), {}, 5000},
    };
}

TEST(UsbPacketCutter, CutTable) {
    for (const CutCase& c : cutCases()) {
        // Computed once from the whole stream; its byte ranges are the expected contents of the
        // pieces for every capacity and chunking.
        const std::vector<test::ModelSpan> model = test::modelSpans(c.stream);
        for (const int32_t capacity : {kSmallest, kIntakeSize}) {
            for (const NamedChunking& chunking : chunkings()) {
                SCOPED_TRACE(std::string(c.name) + ", array " + std::to_string(capacity) +
                             ", chunks " + chunking.name);
                Cutter t(capacity);
                t.feedAll(chunking.cut(c.stream));
                EXPECT_EQ(t.out.events, c.events);
                EXPECT_EQ(t.cutter.pending(), c.pending);
                t.expectAccounted();
                // Read only now: pieces must have kept their bytes through every compaction.
                ASSERT_EQ(t.out.pieces.size(), model.size());
                for (std::size_t i = 0; i < model.size(); ++i) {
                    const auto from =
                        c.stream.begin() + static_cast<std::ptrdiff_t>(model[i].begin);
                    // Compares bytes only after all feeding, so a piece whose array was reused or
                    // overwritten shows here.
                    EXPECT_EQ(t.out.pieces[i].toByteArray(),
                              Bytes(from, from + static_cast<std::ptrdiff_t>(model[i].size)))
                        << "piece " << i;
                }
            }
        }
    }
}

// An array full of bytes without a magic is dropped but for its last 4 bytes, which may hold
// the start of a magic still arriving.
TEST(UsbPacketCutter, FullArrayWithoutPacketStart) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<std::string> events;
    };
    // 65,537 bytes per full array: all of kSmallest except the 4 kept back.
    const std::string noStart = "no-start " + std::to_string(kSmallest - 4);
    // Three arrays of garbage: 200,000 − 3 × 65,537 = 3,389 bytes remain before the magic. Magic
    // across the drop: kSmallest − 2 filler bytes plus the magic's first 2 fill the array; its
    // last 4 bytes, 2 filler and 2 magic, are kept, so only 2 are dropped later.
    const std::vector<Case> cases = {
        {"three arrays of garbage",
         join({garbage(200'000), packet(0x00, 400), kMagic}),
         {noStart, noStart, noStart, "before-magic 3389", "video 400"}},
        {"magic across the drop",
         join({garbage(kSmallest - 2), packet(0x80, 400), kMagic}),
         {noStart, "before-magic 2", "audio 400"}},
    };
    for (const Case& c : cases) {
        for (const NamedChunking& chunking : chunkings()) {
            SCOPED_TRACE(std::string(c.name) + ", chunks " + chunking.name);
            Cutter t(kSmallest);
            t.feedAll(chunking.cut(c.stream));
            EXPECT_EQ(t.out.events, c.events);
            t.expectAccounted();
        }
    }
}

// A long packet never fills the array: it goes on in pieces while it arrives.
TEST(UsbPacketCutter, LongPacketInTheSmallestArray) {
    Cutter t(kSmallest);
    const Bytes stream = join({packet(0x00, 1'000'000), kMagic});
    t.feedAll(cutRandom(stream, 5, 30'000));
    // 1,000,000 = 15 × 65,536 + 16,960: fifteen whole pieces, then a last one handed on once the
    // final magic closes the packet.
    EXPECT_EQ(t.out.events.size(), 16u);
    EXPECT_EQ(t.out.events.back(), "video " + std::to_string(1'000'000 - 15 * kPiece));
    t.expectAccounted();
}

TEST(UsbPacketCutter, FreshArrayOnlyWhenTheRoomRunsOut) {
    Cutter t(kSmallest);
    const Bytes first = packet(0x00, 1000);
    const Bytes second = packet(0x00, 65'000);
    t.feed(first);
    // After 1,000 + 64,000 bytes the array holds 65,000 of its 65,541, leaving 541 bytes of room;
    // this packet's magic has already closed the first packet.
    t.feed(std::span(second).first(64'000));
    EXPECT_EQ(t.out.events, std::vector<std::string>{"video 1000"});
    EXPECT_EQ(t.cutter.room(), kSmallest - 65'000);
    EXPECT_EQ(t.out.freshArrays, 0);

    t.feed(std::span(second).subspan(64'000, 600));  // more than the room: pending bytes move
    // 600 is more than the 541 bytes left, so one fresh array is taken and the 64,000 pending
    // bytes move into it along with the new 600: 64,600 pending, 941 bytes of room.
    EXPECT_EQ(t.out.freshArrays, 1);
    EXPECT_EQ(t.cutter.pending(), 64'600);
    EXPECT_EQ(t.cutter.room(), kSmallest - 64'600);
    EXPECT_EQ(t.out.pieces[0].toByteArray(), first);  // the old array lives on in its piece
    EXPECT_EQ(t.out.pieces[0].receiveTime, ticks);
}

TEST(UsbPacketCutter, TooSmallIsRefused) {
    Recorder out(kSmallest);
    EXPECT_THROW(UsbPacketCutter(kPiece, Buffer::create(kSmallest - 1), out, tick),
                 std::invalid_argument);
    // A first piece shorter than a header would be taken for a short packet.
    EXPECT_THROW(UsbPacketCutter(TamorHeader::SIZE - 1, Buffer::create(kSmallest), out, tick),
                 std::invalid_argument);
}

// A piece taken before release must still read its packet's bytes after release.
TEST(UsbPacketCutter, Release) {
    Cutter t(kSmallest);
    t.feed(packet(0x00, 100));
    // The magic closes the 100-byte packet, so it is handed on as one piece.
    t.feed(kMagic);
    const PacketDataInfo kept = t.out.pieces.at(0);
    EXPECT_FALSE(t.cutter.released());
    t.cutter.release();
    EXPECT_TRUE(t.cutter.released());
    EXPECT_EQ(kept.toByteArray(), packet(0x00, 100));
}

}  // namespace
}  // namespace tamor
