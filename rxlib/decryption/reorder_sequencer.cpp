/*
 * Keeps a power-of-two ring of slots indexed by ticket. deposit fills a ticket's slot, first
 * growing the ring if the ticket would land on a slot still held by a pending ticket. When the
 * head slot is ready and no one is delivering, the depositing thread becomes the deliverer.
 * deliverReady drops the lock around each deliver call, so other threads can keep depositing, and
 * it loops until the head slot is not ready.
 */
#include "rxlib/decryption/reorder_sequencer.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <utility>

namespace tamor {

ReorderSequencer::ReorderSequencer(Deliver deliver, size_t initialCapacity)
    : deliver_(std::move(deliver)), ring_(std::bit_ceil(std::max<size_t>(initialCapacity, 1))) {}

void ReorderSequencer::deposit(uint64_t ticket, int32_t result, PacketDataInfo packet) {
    std::unique_lock lock(mutex_);
    assert(ticket >= head_);
    // With size 64 and head_ 10, ticket 74 would share slot 10 with the undelivered head, so the
    // ring grows first.
    if (ticket - head_ >= ring_.size()) {
        growFor(ticket);
    }
    Slot& slot = slotOf(ticket);
    assert(!slot.ready);
    slot.result = result;
    slot.packet = std::move(packet);
    slot.ready = true;
    // While another thread is delivering, this result is left in place; that thread finds it when
    // it relocks and loops again.
    if (!delivering_ && slotOf(head_).ready) {
        deliverReady(lock);
    }
}

void ReorderSequencer::deliverReady(std::unique_lock<std::mutex>& lock) {
    // Also when deliver throws: the next deposit can take over the results left ready.
    struct EndDelivery {
        std::unique_lock<std::mutex>& lock;
        bool& delivering;
        ~EndDelivery() {
            if (!lock.owns_lock()) {
                lock.lock();
            }
            delivering = false;
        }
    } end{lock, delivering_};
    delivering_ = true;
    for (;;) {
        Slot& head = slotOf(head_);
        if (!head.ready) {
            return;
        }
        // The slot is cleared and head_ advanced before unlocking, so deposits made during deliver
        // see the new head.
        head.ready = false;
        ++head_;
        {
            const int32_t result = head.result;
            const PacketDataInfo packet = std::move(head.packet);
            lock.unlock();
            deliver_(result, packet);
        }  // the packet's share of its storage is given up outside the lock too
        lock.lock();
    }
}

void ReorderSequencer::growFor(uint64_t ticket) {
    size_t size = ring_.size();
    // Doubles until the gap fits: with size 64, head_ 10 and ticket 200, the gap of 190 needs 256.
    while (ticket - head_ >= size) {
        size *= 2;
    }
    std::vector<Slot> bigger(size);
    // Each pending ticket t moves to t mod the new size, which keeps every ticket's slot in the
    // new ring.
    for (uint64_t t = head_; t != head_ + ring_.size(); ++t) {
        bigger[t & (size - 1)] = std::move(slotOf(t));
    }
    ring_.swap(bigger);
}

uint64_t ReorderSequencer::nextToDeliver() const {
    std::lock_guard lock(mutex_);
    return head_;
}

size_t ReorderSequencer::capacity() const {
    std::lock_guard lock(mutex_);
    return ring_.size();
}

}  // namespace tamor
