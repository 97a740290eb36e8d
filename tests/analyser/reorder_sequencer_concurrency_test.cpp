#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rxlib/decryption/reorder_sequencer.h"

namespace tamor {
namespace {

// Threads deposit tickets taken from one counter, each holding some back a while, so deposits
// cross and the head is often deposited by a thread other than the one delivering. The delivery
// keeps its record without a lock: the sequencer alone orders the calls (TSan checks it).
TEST(ReorderSequencerConcurrency, DepositorsCrossingDeliverEachTicketOnceInOrder) {
    constexpr int kThreads = 4;
    constexpr uint64_t kTickets = 40'000;
    std::vector<uint64_t> delivered;
    delivered.reserve(kTickets);
    std::atomic<bool> inDelivery{false};
    std::atomic<int> overlaps{0};
    ReorderSequencer sequencer(
        [&](int32_t result, const PacketDataInfo& p) {
            if (inDelivery.exchange(true))
                overlaps.fetch_add(1);
            EXPECT_EQ(result, static_cast<int32_t>(p.packetIndex % 1000));
            delivered.push_back(static_cast<uint64_t>(p.packetIndex));
            inDelivery.store(false);
        },
        2);
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            std::vector<uint64_t> held;
            for (;;) {
                const uint64_t t = next.fetch_add(1);
                if (t >= kTickets)
                    break;
                held.push_back(t);
                // Thread k holds up to k + 1 tickets: later tickets often land first.
                if (held.size() > static_cast<size_t>(k)) {
                    for (auto it = held.rbegin(); it != held.rend(); ++it) {
                        PacketDataInfo p;
                        p.packetIndex = static_cast<int64_t>(*it);
                        sequencer.deposit(*it, static_cast<int32_t>(*it % 1000), p);
                    }
                    held.clear();
                    if (t % 7 == static_cast<uint64_t>(k))
                        std::this_thread::yield();
                }
            }
            for (auto it = held.rbegin(); it != held.rend(); ++it) {
                PacketDataInfo p;
                p.packetIndex = static_cast<int64_t>(*it);
                sequencer.deposit(*it, static_cast<int32_t>(*it % 1000), p);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(sequencer.nextToDeliver(), kTickets);
    ASSERT_EQ(delivered.size(), kTickets);
    for (uint64_t i = 0; i < kTickets; ++i)
        ASSERT_EQ(delivered[i], i);
}

}  // namespace
}  // namespace tamor
