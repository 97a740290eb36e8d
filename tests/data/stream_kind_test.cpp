/*
 * Checks that each API stream kind value and each StreamKind reach one shared traits row. Each row
 * holds a letter, sizes, worker counts, a backlog, a format encoding and callback entries. Kinds
 * also convert back to the API constants.
 */
#include "rxlib/data/stream_kind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tamor {
namespace {

// 1 << 20 is 1,048,576, so the 32 * MiB backlog below is 33,554,432 bytes, held as int64_t in the
// table.
constexpr int64_t MiB = 1 << 20;

// One row per API kind value; values outside 1..3 fall on the row of no kind.
TEST(StreamKindTest, EachApiKindHasItsRow) {
    struct Case {
        int32_t api;
        StreamKind kind;
        char letter;
        int32_t ringSize;
        int32_t decryptWorkers;
        int32_t receiveSize;
        int32_t frameSize;
        int64_t backlogBytes;
        int32_t formatOfPtype1;  // video ptype + 1, audio (ptype << 4) | 1, metadata ptype
        CallbackEntry dataEntry;
        CallbackEntry debugEntry;
    };
    // Worked formatOf(1) values: video 1 + 1 = 2, audio (1 << 4) | 1 = 0x11, metadata 1; rows 0, 4
    // and -1 cover both sides of the 1..3 range.
    const Case cases[] = {
        {1, StreamKind::Video, 'v', 7'864'320, 2, 0x300000, 3'145'728, 32 * MiB, 2,
         &::TamorCallbackInfo::videoCb, &::TamorCallbackInfo::videoDebugCb},
        {2, StreamKind::Audio, 'a', 512'000, 1, 0x20000, 512'000, 4 * MiB, 0x11,
         &::TamorCallbackInfo::audioCb, &::TamorCallbackInfo::audioDebugCb},
        {3, StreamKind::Metadata, 'm', 6'291'456, 1, 0x40000, 3'145'728, 32 * MiB, 1,
         &::TamorCallbackInfo::metaCb, &::TamorCallbackInfo::metaDebugCb},
        {0, StreamKind::None, '?', 0, 1, 0, 0, 32 * MiB, 0, nullptr, nullptr},
        {4, StreamKind::None, '?', 0, 1, 0, 0, 32 * MiB, 0, nullptr, nullptr},
        {-1, StreamKind::None, '?', 0, 1, 0, 0, 32 * MiB, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The trace labels any failure with the API value, so a wrong row is identified without
        // reading the whole table.
        SCOPED_TRACE("kind " + std::to_string(c.api));
        EXPECT_EQ(streamKindOf(c.api), c.kind);
        const StreamKindTraits& t = traitsOf(c.api);
        // Comparing addresses requires both lookups to return the very same table entry, not equal
        // copies.
        EXPECT_EQ(&t, &traitsOf(c.kind));
        EXPECT_EQ(t.letter, c.letter);
        EXPECT_EQ(t.ringSize, c.ringSize);
        EXPECT_EQ(t.decryptWorkers, c.decryptWorkers);
        EXPECT_EQ(t.receiveSize, c.receiveSize);
        EXPECT_EQ(t.frameSize, c.frameSize);
        EXPECT_EQ(t.restoreBacklogBytes, c.backlogBytes);
        EXPECT_EQ(t.formatOf(1), c.formatOfPtype1);
        EXPECT_EQ(t.dataEntry, c.dataEntry);
        EXPECT_EQ(t.debugEntry, c.debugEntry);
    }
}

// Besides the round trip, a StreamKind cast from 9 shows that lookup by typed value has a fallback
// too.
TEST(StreamKindTest, KindsKeepTheApiValues) {
    EXPECT_EQ(apiKindOf(StreamKind::Video), TAMOR_KIND_VIDEO);
    EXPECT_EQ(apiKindOf(StreamKind::Audio), TAMOR_KIND_AUDIO);
    EXPECT_EQ(apiKindOf(StreamKind::Metadata), TAMOR_KIND_META);
    // A typed value outside the enumerators still finds the row of no kind.
    EXPECT_EQ(traitsOf(static_cast<StreamKind>(9)).letter, '?');
}

}  // namespace
}  // namespace tamor
