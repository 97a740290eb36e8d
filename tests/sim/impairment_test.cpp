// Faults from a seed are repeatable, logged exactly, and stay within their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "testsupport/impairment.h"
#include "testsupport/malformer.h"
#include "testsupport/media_samples.h"
#include "testsupport/stream_simulator.h"

namespace tamor::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Each 6000-byte frame fills five 1408-byte slices: a block of 4 media and 2 parity, then a block
// of 1 media and 2 parity, 9 datagrams in all. Numbering starts at 0 and runs on across frames, so
// 20 frames give sequence numbers 0 to 179. The frame index is passed as the pattern argument and
// as pts and dts, so no two frames carry the same bytes.
std::vector<Datagram> stream(int frames) {
    StreamConfig c;
    c.fecMediaPerBlock = 4;
    c.fecParity = 2;
    StreamSimulator sim(c);
    std::vector<Datagram> all;
    for (int i = 0; i < frames; ++i) {
        const auto out = sim.sendFrame(patternBytes(6000, static_cast<uint32_t>(i)), i, i);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

// Sequence numbers in output order, used to compare orderings and drop results without comparing
// bytes.
std::vector<int64_t> seqs(const std::vector<Datagram>& v) {
    std::vector<int64_t> out;
    for (const Datagram& d : v) {
        out.push_back(d.fullSeq);
    }
    return out;
}

// Every fault kind is switched on at once. Stray copies stay off unless a test sets strayRate.
ImpairmentConfig everything(uint64_t seed) {
    ImpairmentConfig c;
    c.seed = seed;
    c.dropRate = 0.1;
    c.duplicateRate = 0.05;
    c.corruptRate = 0.05;
    c.malformRate = 0.05;
    c.reorderRate = 0.1;
    c.reorderDepth = 3;
    return c;
}

TEST(Impairment, SameSeedSameFaults) {
    const auto in = stream(20);
    Impairment a(everything(7));
    Impairment b(everything(7));
    // Both instances see the same input and the same seed, so the outputs must match byte for byte
    // at every position, not just in length.
    const auto outA = a.apply(in);
    const auto outB = b.apply(in);
    ASSERT_EQ(outA.size(), outB.size());
    for (size_t i = 0; i < outA.size(); ++i) {
        EXPECT_EQ(outA[i].bytes, outB[i].bytes) << i;
    }
    EXPECT_EQ(a.log().dropped, b.log().dropped);
    EXPECT_EQ(a.log().reordered, b.log().reordered);

    Impairment other(everything(8));
    // A different seed has to change at least which datagrams survive or where they land.
    EXPECT_NE(seqs(other.apply(in)), seqs(outA));
}

// The output holds every datagram that was not dropped, once, twice when duplicated.
TEST(Impairment, LogAccountsForEveryDatagram) {
    // 180 datagrams are enough for seed 3 to produce at least one drop, duplicate and reorder,
    // which the next lines assert.
    const auto in = stream(20);
    Impairment imp(everything(3));
    const auto out = imp.apply(in);
    const ImpairmentLog& log = imp.log();
    EXPECT_FALSE(log.dropped.empty());
    EXPECT_FALSE(log.duplicated.empty());
    EXPECT_FALSE(log.reordered.empty());
    // The count is keyed on the Datagram's fullSeq field, not parsed from its bytes. Corrupted or
    // malformed datagrams therefore still count under their own number.
    std::map<int64_t, int> count;
    for (const Datagram& d : out) {
        ++count[d.fullSeq];
    }
    for (const Datagram& d : in) {
        // A dropped number is expected zero times even if it is also logged as duplicated.
        const int expected =
            log.dropped.contains(d.fullSeq) ? 0 : (log.duplicated.contains(d.fullSeq) ? 2 : 1);
        EXPECT_EQ(count[d.fullSeq], expected) << d.fullSeq;
    }
}

// A reordered datagram never moves more than reorderDepth places from its neighbours' order:
// positions in the output stay close to the sorted order.
TEST(Impairment, ReorderStaysWithinDepth) {
    const auto in = stream(20);
    ImpairmentConfig c;
    c.seed = 11;
    c.reorderRate = 0.3;
    c.reorderDepth = 2;
    Impairment imp(c);
    const auto out = imp.apply(in);
    // With only reordering enabled the count is unchanged, but the order must differ.
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NE(seqs(out), seqs(in));
    // A swap carries an element at most depth places forward; later swaps may carry it on, but
    // an element moved back is only ever moved by one swap of at most depth places.
    for (size_t i = 0; i < out.size(); ++i) {
        // The input is contiguous from its first number, so fullSeq minus that number is the input
        // position. For example, seq 5 has position 5.
        const auto original = static_cast<size_t>(out[i].fullSeq - in.front().fullSeq);
        // The bound of i + 2 is reorderDepth. Seq 5 may sit at output index 3 or later, but not at
        // index 2.
        EXPECT_LE(original, i + 2) << i;
    }
}

TEST(Impairment, ExplicitDropsAndUntouchedLead) {
    const auto in = stream(2);
    ImpairmentConfig c;
    c.dropRate = 1.0;
    c.untouchedLeading = 3;
    c.dropSeqs = {1};
    Impairment imp(c);
    const auto out = imp.apply(in);
    // dropRate 1.0 drops everything after the first three datagrams, even though seq 1 is also
    // listed in dropSeqs.
    EXPECT_EQ(seqs(out), (std::vector<int64_t>{0, 1, 2}));  // the lead wins over dropSeqs

    ImpairmentConfig only;
    only.dropSeqs = {1, 4};
    Impairment exact(only);
    const auto kept = exact.apply(in);
    // With no rates set, only the listed numbers go, leaving 18 - 2 = 16.
    EXPECT_EQ(kept.size(), in.size() - 2);
    EXPECT_EQ(exact.log().dropped, (std::set<int64_t>{1, 4}));
}

TEST(Impairment, CorruptionTouchesOnePayloadByte) {
    const auto in = stream(5);
    ImpairmentConfig c;
    c.corruptRate = 0.5;
    Impairment imp(c);
    const auto out = imp.apply(in);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        size_t diffs = 0;
        for (size_t j = 0; j < in[i].bytes.size(); ++j) {
            if (in[i].bytes[j] != out[i].bytes[j]) {
                // Corruption never touches the 64-byte header.
                EXPECT_GE(j, 64u);
                ++diffs;
            }
        }
        // Exactly one byte differs in each logged datagram, and none in the others.
        EXPECT_EQ(diffs, imp.log().corrupted.contains(in[i].fullSeq) ? 1u : 0u);
    }
    EXPECT_EQ(imp.log().lost(false), std::set<int64_t>{});
    // Nothing is dropped here. lost(false) is empty, and lost(true), which also counts corruption,
    // equals the corrupted set.
    EXPECT_EQ(imp.log().lost(true), imp.log().corrupted);
}

TEST(Malformer, EachKindSpoilsItsBytes) {
    const auto in = stream(1);
    // Index 3 is the last media slice of block 0.
    const Datagram& d = in.at(3);
    const Datagram bad = malform(d, Malform::BadMagic);
    EXPECT_EQ(Bytes(bad.bytes.begin(), bad.bytes.begin() + 5), (Bytes{'T', 'A', 'M', 'O', 'X'}));
    // One byte shorter than the 64-byte header.
    EXPECT_EQ(malform(d, Malform::Short).bytes.size(), 63u);
    const Datagram flags = malform(d, Malform::SignedFlags);
    // Offsets 56 and 58 hold cryptAlgo and auth in the header layout.
    EXPECT_EQ(flags.bytes[56], 0x80);
    EXPECT_EQ(flags.bytes[58], 0xFF);
    const Datagram base = malform(d, Malform::WildBase);
    // Only the seqb field at bytes 12 to 15 is rewritten. Everything from byte 16 on must be the
    // original.
    EXPECT_EQ(Bytes(base.bytes.begin() + 12, base.bytes.begin() + 16), (Bytes{0, 0, 0x03, 0xEB}));
    EXPECT_EQ(Bytes(base.bytes.begin() + 16, base.bytes.end()),
              Bytes(d.bytes.begin() + 16, d.bytes.end()));
}

// A stray copy keeps the header, changes every payload byte, comes right behind its datagram
// whatever the reordering, and is neither lost nor a repeat in the log.
TEST(Impairment, StrayCopyFollowsItsDatagramWithItsHeader) {
    const auto in = stream(20);
    ImpairmentConfig c = everything(5);
    c.strayRate = 0.3;
    Impairment imp(c);
    const auto out = imp.apply(in);
    const ImpairmentLog& log = imp.log();
    ASSERT_FALSE(log.strayed.empty());
    std::map<int64_t, Bytes> firstAt;
    size_t strays = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const Datagram& d = out[i];
        // firstAt keeps the first copy seen for each number. Each later copy is compared against
        // that first copy.
        const auto [first, isFirst] = firstAt.emplace(d.fullSeq, d.bytes);
        // A plain duplicate matches the first copy exactly, and a corrupted one differs in a
        // single byte. Only a stray has an equal header and every payload byte different.
        const bool differsEverywhere =
            !isFirst && std::equal(d.bytes.begin(), d.bytes.begin() + 64, first->second.begin()) &&
            [&] {
                for (size_t j = 64; j < d.bytes.size(); ++j) {
                    if (d.bytes[j] == first->second[j]) {
                        return false;
                    }
                }
                return true;
            }();
        if (differsEverywhere) {
            ++strays;
            EXPECT_TRUE(log.strayed.contains(d.fullSeq)) << d.fullSeq;
        }
    }
    // The log and the detected strays must agree in number, so every logged stray was found.
    EXPECT_EQ(strays, log.strayed.size());
    for (const int64_t n : log.strayed) {
        // Stray copies never count as lost, even with corruption counted.
        EXPECT_FALSE(log.lost(true).contains(n)) << n;
    }
}

}  // namespace
}  // namespace tamor::sim
