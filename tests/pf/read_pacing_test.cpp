// The receive pacing on made-up clocks: how often a stream of a given rate is read.
#include "streamrecv_pf/read_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tamor::pf {
namespace {

constexpr int64_t kMs = 1'000'000;

constexpr std::size_t kDatagramBytes = 1472;

// Runs a stream of ratePerSecond datagrams through reads at their due times, as the receive
// loop does, and returns the pacing after it settled.
ReadPacing settle(int64_t ratePerSecond, int64_t bufferRoom = 0) {
    ReadPacing pacing;
    pacing.setBufferRoom(bufferRoom);
    const int64_t start = 10 * kMs;
    pacing.woke(start - 100'000);
    pacing.woke(start);  // two wake-ups 0.1 ms apart: dense
    int64_t taken = 0;
    for (int i = 0; i < 200 && pacing.dense(); ++i) {
        const int64_t due = pacing.dueNs();
        const int64_t arrived = ratePerSecond * (due - start) / 1'000'000'000;
        const auto datagrams = static_cast<std::size_t>(arrived - taken);
        pacing.read(due, datagrams, datagrams * kDatagramBytes);
        taken = arrived;
    }
    return pacing;
}

TEST(ReadPacing, IntervalGrowsWithTheRateBetweenItsBounds) {
    struct Case {
        int64_t rate;
        int64_t minNs;
        int64_t maxNs;
    };
    const Case cases[] = {
        {8'000, ReadPacing::kSlowIntervalNs, ReadPacing::kSlowIntervalNs},
        {16'000, ReadPacing::kSlowIntervalNs, ReadPacing::kSlowIntervalNs},
        {32'000, 480'000, 520'000},
        {68'000, ReadPacing::kMaxIntervalNs, ReadPacing::kMaxIntervalNs},
        {400'000, ReadPacing::kMaxIntervalNs, ReadPacing::kMaxIntervalNs},
    };
    for (const Case& c : cases) {
        const ReadPacing pacing = settle(c.rate);
        SCOPED_TRACE(c.rate);
        EXPECT_TRUE(pacing.dense());
        EXPECT_GE(pacing.intervalNs(), c.minNs);
        EXPECT_LE(pacing.intervalNs(), c.maxNs);
        // The measured rate is within a few percent of the real one (whole datagrams per read).
        EXPECT_NEAR(static_cast<double>(pacing.ratePerSecond()), static_cast<double>(c.rate),
                    0.05 * static_cast<double>(c.rate));
    }
}

// A small receive buffer (the usual unprivileged limit: 212,992 bytes asked, twice that granted,
// half of it the room) shortens the wait so that a fast stream cannot fill it meanwhile.
TEST(ReadPacing, SmallReceiveBufferShortensTheInterval) {
    constexpr int64_t kRoom = 212'992;
    struct Case {
        int64_t rate;
        int64_t intervalNs;
    };
    // The room divided by what the stream takes of the buffer per second (bytes and overhead).
    const Case cases[] = {
        {64'000, ReadPacing::kMaxIntervalNs},
        {136'000, kRoom * 1'000'000'000 / (136'000 * 2'496)},
        {400'000, ReadPacing::kMinIntervalNs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const ReadPacing pacing = settle(c.rate, kRoom);
        EXPECT_NEAR(static_cast<double>(pacing.intervalNs()), static_cast<double>(c.intervalNs),
                    0.05 * static_cast<double>(c.intervalNs));
        if (pacing.intervalNs() > ReadPacing::kMinIntervalNs) {  // the floor reads as before
            const double filled = static_cast<double>(pacing.bufferBytesPerSecond()) *
                                  static_cast<double>(pacing.intervalNs()) / 1e9;
            EXPECT_LE(filled, 1.05 * kRoom);
        }
    }
}

TEST(ReadPacing, EmptyReadEndsTheDenseRunAndForgetsTheRate) {
    ReadPacing pacing = settle(100'000);
    ASSERT_EQ(pacing.intervalNs(), ReadPacing::kMaxIntervalNs);
    pacing.read(pacing.dueNs(), 0, 0);
    EXPECT_FALSE(pacing.dense());
    EXPECT_EQ(pacing.ratePerSecond(), 0);
    EXPECT_EQ(pacing.intervalNs(), ReadPacing::kSlowIntervalNs);
}

TEST(ReadPacing, WakeUpsFarApartAreSparse) {
    ReadPacing pacing;
    pacing.woke(10 * kMs);
    pacing.woke(10 * kMs + ReadPacing::kMinIntervalNs);  // exactly the shortest interval later
    EXPECT_FALSE(pacing.dense());
    pacing.woke(10 * kMs + ReadPacing::kMinIntervalNs + 1'000);
    EXPECT_TRUE(pacing.dense());
    EXPECT_EQ(pacing.dueNs(),
              10 * kMs + ReadPacing::kMinIntervalNs + 1'000 + ReadPacing::kSlowIntervalNs);
}

// A dense stream that slows down is not left waiting a millisecond per read for long.
TEST(ReadPacing, RateFollowsAStreamThatSlowsDown) {
    ReadPacing pacing = settle(100'000);
    int64_t now = pacing.dueNs();
    for (int i = 0; i < 40; ++i) {
        const int64_t due = pacing.dueNs();
        const auto datagrams = static_cast<std::size_t>(10'000 * (due - now) / 1'000'000'000 + 1);
        pacing.read(due, datagrams, datagrams * kDatagramBytes);
        now = due;
    }
    EXPECT_LT(pacing.ratePerSecond(), 15'000);  // a datagram more per read than the stream's
    EXPECT_EQ(pacing.intervalNs(), ReadPacing::kSlowIntervalNs);
}

// A stream's caller knows how many datagrams its frame still lacks: the read waits until they
// should have come, but not less than the interval, never more than the bound, and never for
// more than two full reads' worth.
TEST(ReadPacing, ExpectedDatagramsDelayTheReadUntilTheyShouldHaveCome) {
    constexpr int64_t kRoom = 2'500 * 20;  // 20 datagrams of room: 1.25 ms at 16,000 a second
    struct Case {
        const char* name;
        int64_t rate;
        int32_t expected;
        int64_t room;
        int64_t intervalNs;
    };
    const Case cases[] = {
        {"not known", 16'000, 0, 0, ReadPacing::kSlowIntervalNs},
        {"sooner than the interval", 16'000, 4, 0, ReadPacing::kSlowIntervalNs},
        {"a frame's end", 16'000, 32, 0, 2 * kMs + ReadPacing::kExpectedSlackNs},
        {"beyond the bound", 16'000, 1'000'000, 0,
         ReadPacing::kMaxExpectedWaitNs + ReadPacing::kExpectedSlackNs},
        {"beyond two full reads", 64'000, 1'000, 0, 2 * kMs + ReadPacing::kExpectedSlackNs},
        {"a fast stream", 400'000, 1'000, 0, ReadPacing::kMaxIntervalNs},
        {"beyond the buffer's room", 16'000, 32, kRoom, kRoom * 1'000'000'000 / (16'000 * 2'496)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadPacing pacing = settle(c.rate, c.room);
        pacing.expect(c.expected);
        EXPECT_NEAR(static_cast<double>(pacing.intervalNs()), static_cast<double>(c.intervalNs),
                    0.05 * static_cast<double>(c.intervalNs));
        // Good for one wait only (the waits above the interval's bound show it).
        pacing.read(pacing.dueNs(), 8, 8 * kDatagramBytes);
        EXPECT_LE(pacing.intervalNs(), ReadPacing::kMaxIntervalNs);
        pacing.expect(c.expected);
        pacing.woke(pacing.dueNs());
        EXPECT_LE(pacing.intervalNs(), ReadPacing::kMaxIntervalNs);
    }
}

// A frame's end that the read missed by a few datagrams (its last block lost one, so its last
// parity packet completes it) is read as soon as they should have come, once.
TEST(ReadPacing, WhatAWaitForExpectedDatagramsMissedIsReadSoonerOnce) {
    ReadPacing pacing = settle(16'000);
    pacing.expect(32);
    pacing.read(pacing.dueNs(), 32, 32 * kDatagramBytes);
    pacing.expect(2);
    EXPECT_NEAR(static_cast<double>(pacing.intervalNs()),
                static_cast<double>(125'000 + ReadPacing::kExpectedSlackNs), 10'000);
    pacing.read(pacing.dueNs(), 2, 2 * kDatagramBytes);
    pacing.expect(2);
    EXPECT_EQ(pacing.intervalNs(), ReadPacing::kSlowIntervalNs);
}

// A rate grown from nothing would make the first waits for expected datagrams far too long.
TEST(ReadPacing, TheFirstReadOfADenseRunSetsTheRate) {
    ReadPacing pacing;
    pacing.woke(10 * kMs);
    pacing.woke(10 * kMs + 100'000);
    ASSERT_TRUE(pacing.dense());
    pacing.read(pacing.dueNs(), 8, 8 * kDatagramBytes);  // 8 datagrams in 0.5 ms
    EXPECT_EQ(pacing.ratePerSecond(), 16'000);
    pacing.expect(32);
    EXPECT_EQ(pacing.intervalNs(), 2 * kMs + ReadPacing::kExpectedSlackNs);
}

}  // namespace
}  // namespace tamor::pf
