#include "rxlib/decryption/reorder_sequencer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tamor {
namespace {

// The result and packet of a ticket carry the ticket, so every delivery checks itself.
PacketDataInfo packetOf(uint64_t ticket) {
    PacketDataInfo p;
    p.packetIndex = static_cast<int64_t>(ticket);
    p.seqNum = SequenceNumber(static_cast<int64_t>(ticket) * 3);
    return p;
}

int32_t resultOf(uint64_t ticket) {
    return -static_cast<int32_t>(ticket);
}

struct Delivered {
    std::vector<uint64_t> tickets;
    ReorderSequencer::Deliver deliver() {
        return [this](int32_t result, const PacketDataInfo& p) {
            EXPECT_EQ(result, resultOf(static_cast<uint64_t>(p.packetIndex)));
            EXPECT_EQ(p.seqNum.full(), p.packetIndex * 3);
            tickets.push_back(static_cast<uint64_t>(p.packetIndex));
        };
    }
};

struct OrderCase {
    std::string name;
    size_t capacity;
    std::vector<uint64_t> deposits;
    std::vector<size_t> deliveredAfterEach;  // results handed on after each deposit
    size_t capacityAfter;
};

TEST(ReorderSequencer, DeliversInTicketOrderWhateverTheDepositOrder) {
    const std::vector<OrderCase> cases = {
        {"in order", 4, {0, 1, 2, 3}, {1, 2, 3, 4}, 4},
        {"reversed", 4, {3, 2, 1, 0}, {0, 0, 0, 4}, 4},
        {"pairs swapped", 4, {1, 0, 3, 2, 5, 4}, {0, 2, 2, 4, 4, 6}, 4},
        {"two workers, one late", 4, {0, 2, 1, 4, 3, 6, 5}, {1, 1, 3, 3, 5, 5, 7}, 4},
        // Ticket 0 is late by more than the ring: it grows and keeps what waits.
        {"head late past the ring", 2, {4, 3, 2, 1, 0}, {0, 0, 0, 0, 5}, 8},
        {"grows while some are delivered", 2, {0, 2, 5, 1, 3, 4}, {1, 1, 1, 3, 4, 6}, 8},
        {"capacity rounded up", 3, {1, 2, 3, 0}, {0, 0, 0, 4}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Delivered delivered;
        ReorderSequencer sequencer(delivered.deliver(), c.capacity);
        for (size_t i = 0; i < c.deposits.size(); ++i) {
            const uint64_t t = c.deposits[i];
            sequencer.deposit(t, resultOf(t), packetOf(t));
            EXPECT_EQ(delivered.tickets.size(), c.deliveredAfterEach[i]) << "after ticket " << t;
        }
        std::vector<uint64_t> expected(c.deposits.size());
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = i;
        EXPECT_EQ(delivered.tickets, expected);
        EXPECT_EQ(sequencer.nextToDeliver(), c.deposits.size());
        EXPECT_EQ(sequencer.capacity(), c.capacityAfter);
    }
}

// A steady backlog never grows the ring: no allocation per result once it has its size.
TEST(ReorderSequencer, SteadyBacklogKeepsItsRing) {
    Delivered delivered;
    ReorderSequencer sequencer(delivered.deliver(), 4);
    constexpr uint64_t N = 10'000;
    for (uint64_t base = 0; base < N; base += 4) {
        for (const uint64_t t : {base + 3, base + 1, base + 2, base}) {
            sequencer.deposit(t, resultOf(t), packetOf(t));
        }
    }
    ASSERT_EQ(delivered.tickets.size(), N);
    for (uint64_t i = 0; i < N; ++i)
        ASSERT_EQ(delivered.tickets[i], i);
    EXPECT_EQ(sequencer.capacity(), 4u);
}

// A delivery that throws leaves no deliverer stuck: the next deposit hands on what waits.
TEST(ReorderSequencer, ThrowingDeliveryDoesNotStopTheOthers) {
    std::vector<uint64_t> tickets;
    ReorderSequencer sequencer(
        [&](int32_t, const PacketDataInfo& p) {
            if (p.packetIndex == 1)
                throw std::runtime_error("checker failed");
            tickets.push_back(static_cast<uint64_t>(p.packetIndex));
        },
        4);
    sequencer.deposit(1, 0, packetOf(1));
    sequencer.deposit(2, 0, packetOf(2));
    EXPECT_THROW(sequencer.deposit(0, 0, packetOf(0)), std::runtime_error);
    EXPECT_EQ(tickets, (std::vector<uint64_t>{0}));
    sequencer.deposit(3, 0, packetOf(3));
    EXPECT_EQ(tickets, (std::vector<uint64_t>{0, 2, 3}));
}

// The packet's share of its storage leaves the sequencer with the delivery.
TEST(ReorderSequencer, DeliveredPacketsReleaseTheirStorage) {
    ReorderSequencer sequencer([](int32_t, const PacketDataInfo&) {}, 4);
    Buffer storage = Buffer::create(16);
    for (uint64_t t : {1, 0}) {
        PacketDataInfo p(Buffer(storage, 0, 8), 0);
        sequencer.deposit(t, 0, std::move(p));
    }
    EXPECT_EQ(storage.storage().use_count(), 1);
}

}  // namespace
}  // namespace tamor
