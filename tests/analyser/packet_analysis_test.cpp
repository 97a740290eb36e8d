#include "rxlib/analyser/packet_analysis.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/analyser/analyser_test_support.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"

namespace tamor {
namespace {

using Drop = PacketAnalysis::Drop;
using Route = PacketAnalysis::Route;
using test::Bytes;

// Everything the analysis reports, in order.
struct Recorder : PacketAnalysis::Output {
    struct HandedOn {
        Route route;
        PacketDataInfo packet;
    };

    void firstPacket(const TamorHeader& h) override { firstHeaders.push_back(h); }
    void received(const PacketDataInfo& p) override { dumped.push_back(test::windowBytes(p)); }
    void tracePacketSpec(const TamorHeader& h) override {
        traced.push_back("spec " + std::to_string(h.pp));
    }
    void traceHeader(const PacketDataInfo& p, bool own) override {
        traced.push_back((own ? "header " : "piece ") + std::to_string(p.seqNum.full()));
    }
    void traceGap(int64_t lost) override { traced.push_back("gap " + std::to_string(lost)); }
    void traceRepeat() override { traced.push_back("repeat"); }
    void accepted(const PacketDataInfo& p) override { acceptedBytes += p.size; }
    void gap(int64_t lost) override { gaps.push_back(lost); }
    void copied(const PacketDataInfo&, const PacketDataInfo&) override { ++copies; }
    void handOn(Route route, const PacketDataInfo& p) override {
        handed.push_back({route, p});
        traced.push_back((route == Route::Decryptor ? "decryptor "
                          : route == Route::Checker ? "checker "
                                                    : "verified ") +
                         std::to_string(p.packetIndex));
    }
    void dropped(Drop reason, const PacketDataInfo&) override { drops.push_back(reason); }
    void refused(const PacketDataInfo& p) override { refusedIndices.push_back(p.packetIndex); }
    std::vector<int64_t> refusedIndices;

    std::vector<TamorHeader> firstHeaders;
    std::vector<std::string> traced;  // trace facts and hand-ons, in order
    std::vector<Bytes> dumped;
    int64_t acceptedBytes = 0;
    std::vector<int64_t> gaps;
    int copies = 0;
    std::vector<HandedOn> handed;
    std::vector<Drop> drops;
};

struct Fixture {
    explicit Fixture(int32_t kind = 1, int32_t budget = 1 << 20)
        : analysis(streamKindOf(kind), budget, out) {}
    void feed(const Bytes& bytes) { analysis.analyse(test::packetOf(bytes)); }
    void feedSeq(int64_t fullSeq, uint8_t ptype = sim::kPtypeH264) {
        feed(test::datagram(test::frameHeader(fullSeq, ptype)));
    }
    std::vector<int64_t> seqNums() const {
        std::vector<int64_t> s;
        for (const auto& h : out.handed)
            s.push_back(h.packet.seqNum.full());
        return s;
    }

    Recorder out;
    PacketAnalysis analysis;
};

// The first packet of a start, one row per header shape. A row that is taken gets packet
// index 0 and the route shown; a dropped one leaves the analysis waiting.
struct FirstPacketCase {
    std::string name;
    std::function<void(sim::HeaderFields&)> edit;  // on a valid no-FEC video header, seq 100
    std::function<void(Bytes&)> editBytes;         // on the encoded datagram
    std::optional<Drop> drop;
    Route route = Route::Checker;
    int32_t videoFormat = 1;
};

TEST(PacketAnalysis, FirstPacketTable) {
    const std::vector<FirstPacketCase> cases = {
        {"no FEC, opens its frame", nullptr, nullptr, std::nullopt},
        // FEC media slice at position 0 of its block: seq = seqb.
        {"FEC block start", [](auto& h) { h.fbs = 10, h.pp = 2; }, nullptr, std::nullopt},
        {"FEC position 3", [](auto& h) { h.fbs = 10, h.pp = 2, h.seqb = h.seq - 3; }, nullptr,
         Drop::NotBlockStart},
        {"parity packet", [](auto& h) { h.ptype = 0xF0, h.fbs = 10, h.pp = 2, h.seqb -= 8; },
         nullptr, Drop::NotBlockStart},
        {"63 bytes", nullptr, [](Bytes& b) { b.resize(63); }, Drop::NoHeader},
        {"bad magic", nullptr, [](Bytes& b) { b[4] = 'X'; }, Drop::NoHeader},
        {"magic at offset 1", nullptr, [](Bytes& b) { b.insert(b.begin(), 0); }, Drop::NoHeader},
        {"64 bytes: header, empty payload", nullptr, [](Bytes& b) { b.resize(64); }, std::nullopt},
        {"any version", [](auto& h) { h.ver = 0x7F; }, nullptr, std::nullopt},
        {"cipher asked", [](auto& h) { h.cryptAlgo = 1; }, nullptr, std::nullopt, Route::Decryptor},
        {"authentication only", [](auto& h) { h.auth = 1; }, nullptr, std::nullopt,
         Route::Decryptor},
        // 0x80 and 0xFF read as negative: no decryption asked.
        {"signed flags", [](auto& h) { h.cryptAlgo = 0x80, h.auth = 0xFF; }, nullptr, std::nullopt},
        // The kind comes from the port: an audio type on the video stream is still video.
        {"wrong kind", [](auto& h) { h.ptype = 0x80; }, nullptr, std::nullopt, Route::Checker,
         0x81},
        {"live view", [](auto& h) { h.ptype = 0x02; }, nullptr, std::nullopt, Route::Checker, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        sim::HeaderFields h = test::frameHeader(100);
        if (c.edit)
            c.edit(h);
        Bytes bytes = test::datagram(h);
        if (c.editBytes)
            c.editBytes(bytes);
        f.feed(bytes);
        if (c.drop) {
            EXPECT_EQ(f.out.drops, std::vector<Drop>{*c.drop});
            EXPECT_TRUE(f.out.handed.empty());
            EXPECT_TRUE(f.out.dumped.empty());  // nothing before the first packet is dumped
            EXPECT_TRUE(f.analysis.waitingForFirstPacket());
            continue;
        }
        ASSERT_EQ(f.out.handed.size(), 1u);
        const PacketDataInfo& p = f.out.handed[0].packet;
        EXPECT_EQ(f.out.handed[0].route, c.route);
        EXPECT_EQ(p.packetIndex, 0);
        EXPECT_EQ(p.seqNum.full(), 100);
        EXPECT_EQ(p.size, static_cast<int32_t>(bytes.size()) - 64);  // header stripped
        ASSERT_EQ(f.out.firstHeaders.size(), 1u);
        EXPECT_EQ(f.out.firstHeaders[0].ptype + 1, c.videoFormat);
        EXPECT_EQ(f.out.dumped, std::vector<Bytes>{bytes});  // dumped as received
    }
}

TEST(PacketAnalysis, WindowOutsideItsStorageIsDropped) {
    Fixture f;
    PacketDataInfo p = test::packetOf(test::datagram(test::frameHeader(1)));
    p.size += 1;
    f.analysis.analyse(p);
    EXPECT_EQ(f.out.drops, std::vector<Drop>{Drop::BadWindow});
    EXPECT_TRUE(f.out.handed.empty());
}

TEST(PacketAnalysis, PacketIndicesRunWithoutGapsAcrossTheRollover) {
    sim::StreamConfig config;
    config.firstSeq = SequenceNumber::ROLLOVER - 3;
    config.fecMediaPerBlock = 4;
    config.fecParity = 2;
    sim::StreamSimulator video(config);
    Fixture f;
    std::vector<int64_t> sent;
    for (int frame = 0; frame < 3; ++frame) {
        for (const auto& d : video.sendFrame(sim::patternBytes(3000, frame), frame, frame)) {
            f.analysis.analyse(test::packetOf(d));
            sent.push_back(d.fullSeq);
        }
    }
    ASSERT_EQ(f.out.handed.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(f.out.handed[i].packet.packetIndex, static_cast<int64_t>(i));
        EXPECT_EQ(f.out.handed[i].packet.seqNum.full(), sent[i]);
    }
    EXPECT_GT(sent.back(), SequenceNumber::ROLLOVER);
    EXPECT_TRUE(f.out.gaps.empty());
    EXPECT_EQ(f.out.copies, 0);  // FEC payloads are never copied
}

TEST(PacketAnalysis, GapAtTheRolloverIsCounted) {
    Fixture f;
    const int64_t wrap = SequenceNumber::ROLLOVER;
    for (int64_t s : {wrap - 2, wrap - 1, wrap + 2})
        f.feedSeq(s);
    EXPECT_EQ(f.out.gaps, std::vector<int64_t>{2});
    EXPECT_EQ(f.seqNums(), (std::vector<int64_t>{wrap - 2, wrap - 1, wrap + 2}));
}

// Sequence numbers as they arrive, the gaps counted, and what is passed on.
struct SequenceCase {
    std::string name;
    int32_t kind;
    std::vector<int64_t> arrivals;
    std::vector<int64_t> gaps;
    std::vector<int64_t> passedOn;
};

TEST(PacketAnalysis, LateAndRepeatedPackets) {
    const std::vector<SequenceCase> cases = {
        {"gap of three", 1, {10, 14}, {3}, {10, 14}},
        // A late packet counts no gap and is passed on for the checker to drop; the one after
        // it is not counted against it either.
        {"late packet", 1, {10, 12, 11, 13}, {1}, {10, 12, 11, 13}},
        {"late, then in order", 1, {10, 9, 11}, {}, {10, 9, 11}},
        {"video repeat passes", 1, {10, 10, 11}, {}, {10, 10, 11}},
        {"audio repeat dropped", 2, {10, 10, 11}, {}, {10, 11}},
        {"older audio repeat passes", 2, {10, 11, 10}, {}, {10, 11, 10}},
        // Far behind and going on: the sender started a new sequence; counting goes on from
        // there, and the jump counts nothing.
        {"new sequence", 1, {100000, 5, 6, 7, 9}, {1}, {100000, 5, 6, 7, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.kind);
        const uint8_t ptype = c.kind == 2 ? sim::kPtypeAudio : sim::kPtypeH264;
        for (int64_t s : c.arrivals)
            f.feedSeq(s, ptype);
        EXPECT_EQ(f.out.gaps, c.gaps);
        EXPECT_EQ(f.seqNums(), c.passedOn);
        // Indices stay dense whatever was dropped.
        for (size_t i = 0; i < f.out.handed.size(); ++i) {
            EXPECT_EQ(f.out.handed[i].packet.packetIndex, static_cast<int64_t>(i));
        }
        // A dropped repeat was still dumped.
        EXPECT_EQ(f.out.dumped.size(), c.arrivals.size());
    }
}

TEST(PacketAnalysis, PieceWithoutHeaderContinuesTheLastPacket) {
    Fixture f;
    f.feedSeq(50);
    const Bytes piece(40, 0xAB);
    f.feed(piece);
    ASSERT_EQ(f.out.handed.size(), 2u);
    const PacketDataInfo& p = f.out.handed[1].packet;
    EXPECT_EQ(p.seqNum.full(), 51);
    EXPECT_EQ(p.packetIndex, 1);
    EXPECT_EQ(p.header, f.out.handed[0].packet.header);  // the last header, shared
    EXPECT_EQ(test::windowBytes(p), piece);              // passed on whole
    // The next packet with a header follows the piece without a gap.
    f.feedSeq(52);
    EXPECT_TRUE(f.out.gaps.empty());
}

TEST(PacketAnalysis, AuthenticationKeySendsEveryPacketToTheDecryptor) {
    Fixture f;
    f.analysis.setAuthRequired(true);
    f.feedSeq(1);          // asks for nothing
    f.feed(Bytes(40, 1));  // a piece
    ASSERT_EQ(f.out.handed.size(), 2u);
    EXPECT_EQ(f.out.handed[0].route, Route::Decryptor);
    EXPECT_EQ(f.out.handed[1].route, Route::Decryptor);
}

TEST(PacketAnalysis, TraceFactsFollowTheAnalysisOrderOnEveryStream) {
    // Plain: each packet's header facts and its gap come before its hand-on.
    Fixture plain;
    plain.feedSeq(1);
    plain.feedSeq(4);
    EXPECT_EQ(plain.out.traced, (std::vector<std::string>{"spec 0", "header 1", "checker 0",
                                                          "header 4", "gap 2", "checker 1"}));

    // Authenticated: the same facts at intake, from the header as received, while the
    // verdicts come later (here in one batch behind all intake); they trace nothing and only
    // then count the gap.
    Fixture f(2);
    f.analysis.setAuthRequired(true);
    f.feedSeq(1, sim::kPtypeAudio);
    f.feedSeq(2, sim::kPtypeAudio);
    f.feed(Bytes(40, 1));  // a piece: seq 3
    f.feedSeq(6, sim::kPtypeAudio);
    f.feedSeq(6, sim::kPtypeAudio);  // a repeat still goes on for verification
    const std::vector<std::string> intake = {
        "spec 0",  "header 1",    "decryptor 0", "header 2", "decryptor 1",
        "piece 3", "decryptor 2", "header 6",    "gap 2",    "decryptor 3",
        "repeat",  "header 6",    "decryptor 4"};
    EXPECT_EQ(f.out.traced, intake);
    EXPECT_TRUE(f.out.gaps.empty());
    EXPECT_TRUE(f.out.firstHeaders.empty());
    const auto handed = f.out.handed;
    for (const auto& h : handed) {
        f.analysis.verified(0, h.packet);
    }
    std::vector<std::string> all = intake;
    for (const char* v : {"verified 0", "verified 1", "verified 2", "verified 3"}) {
        all.push_back(v);
    }
    EXPECT_EQ(f.out.traced, all);
    EXPECT_EQ(f.out.gaps, std::vector<int64_t>{2});
    EXPECT_EQ(f.out.firstHeaders.size(), 1u);
    EXPECT_EQ(f.out.refusedIndices, std::vector<int64_t>{4});  // the repeat
    EXPECT_TRUE(f.out.drops.empty());
}

TEST(PacketAnalysis, PayloadsWithoutFecAreCopiedOutOfTheProducersBuffer) {
    Fixture f;
    const Bytes bytes = test::datagram(test::frameHeader(7), 100);
    PacketDataInfo in = test::packetOf(bytes, 32);
    f.analysis.analyse(in);
    ASSERT_EQ(f.out.handed.size(), 1u);
    const PacketDataInfo& copy = f.out.handed[0].packet;
    EXPECT_NE(copy.storage(), in.storage());
    EXPECT_EQ(test::windowBytes(copy), Bytes(bytes.begin() + 64, bytes.end()));
    // The producer reuses its buffer: the copy does not change.
    std::memset(in.storage().get(), 0, static_cast<size_t>(in.capacity()));
    EXPECT_EQ(test::windowBytes(copy), Bytes(bytes.begin() + 64, bytes.end()));
    EXPECT_EQ(f.out.copies, 1);
}

TEST(PacketAnalysis, FullStoreCountsThePacketAsLost) {
    // Room for two 100-byte payloads.
    Fixture f(1, 250);
    for (int64_t s = 1; s <= 3; ++s)
        f.feed(test::datagram(test::frameHeader(s), 100));
    ASSERT_EQ(f.out.handed.size(), 2u);
    EXPECT_EQ(f.out.drops, std::vector<Drop>{Drop::NoRoom});
    // Released copies make room again; the lost one took no index.
    f.out.handed.clear();
    f.feed(test::datagram(test::frameHeader(4), 100));
    ASSERT_EQ(f.out.handed.size(), 1u);
    EXPECT_EQ(f.out.handed[0].packet.packetIndex, 2);
    EXPECT_EQ(f.out.handed[0].packet.seqNum.full(), 4);
}

// A unit cut by a full store can never be delivered: it goes whole, even once room is back, and
// its slices ride on the next packet handed on, for the next delivered unit's loss record.
TEST(PacketAnalysis, AUnitWithoutRoomGoesWholeAndItsSlicesRideOnTheNextPacket) {
    struct Case {
        const char* name;
        int32_t budget;      // 100-byte payloads; units of three packets
        size_t handedFirst;  // of the first two units, before the store is emptied
        size_t drops;
        int32_t slicesCarried;
    };
    const Case cases[] = {
        {"second unit's first packet finds no room", 350, 3, 3, 3},
        {"second unit cut after its first packet", 450, 4, 2, 3},
        {"both cut: one unit whole, one after a packet", 150, 1, 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(1, c.budget);
        auto feedUnit = [&](int64_t seq, int32_t packets) {
            sim::HeaderFields h = test::frameHeader(seq);
            h.tms = packets;
            f.feed(test::datagram(h, 100));
            for (int32_t k = 1; k < packets; ++k) {
                f.feed(Bytes(100, static_cast<uint8_t>(k)));
            }
        };
        feedUnit(1, 3);
        feedUnit(4, 3);
        EXPECT_EQ(f.out.handed.size(), c.handedFirst);
        EXPECT_EQ(f.out.drops, std::vector<Drop>(c.drops, Drop::NoRoom));
        f.out.handed.clear();  // the copies are let go: room again
        feedUnit(7, 1);
        ASSERT_EQ(f.out.handed.size(), 1u);
        EXPECT_EQ(f.out.handed[0].packet.seqNum.full(), 7);
        EXPECT_EQ(f.out.handed[0].packet.droppedSlicesBefore, c.slicesCarried);
        f.out.handed.clear();
        feedUnit(8, 1);  // counted once only
        ASSERT_EQ(f.out.handed.size(), 1u);
        EXPECT_EQ(f.out.handed[0].packet.droppedSlicesBefore, 0);
    }
}

TEST(PacketAnalysis, ResetWaitsForANewFirstPacket) {
    Fixture f;
    f.feedSeq(5);
    f.feedSeq(6);
    f.analysis.reset();
    EXPECT_TRUE(f.analysis.waitingForFirstPacket());
    EXPECT_FALSE(f.analysis.lastSeqNum().has_value());
    EXPECT_TRUE(f.analysis.lastHeader()->isDefault());
    f.feed(Bytes(40, 0));  // a piece cannot open a start
    f.feedSeq(1000);
    ASSERT_EQ(f.out.handed.size(), 3u);
    EXPECT_EQ(f.out.handed[2].packet.packetIndex, 0);
    EXPECT_TRUE(f.out.gaps.empty());  // no gap against the previous start
    EXPECT_EQ(f.out.firstHeaders.size(), 2u);
}

}  // namespace
}  // namespace tamor
