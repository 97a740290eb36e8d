#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "rxlib/data/packet_data_info.h"

namespace tamor {

// Puts results that finish out of order (several decrypt workers) back into the order in which
// they were asked for. Each request takes the next ticket (0, 1, 2 ...); each result is deposited
// once under its ticket, from any thread. Whoever deposits while the oldest pending ticket is
// ready and nobody is delivering becomes the deliverer: it hands on every consecutive ready
// result in ticket order, and goes on with the ones deposited meanwhile; the others only deposit.
// So deliver runs one call at a time, in ticket order, each call ordered after the one before
// (the mutex), and a result deposited while another thread delivers is never left behind.
//
// The ring holding waiting results only grows (doubling, while a late ticket runs far behind):
// no allocation per result once it has the size of the usual backlog.
class ReorderSequencer {
  public:
    // Called without the lock held, on the depositing thread that delivers; one call at a time.
    using Deliver = std::function<void(int32_t result, const PacketDataInfo& packet)>;

    explicit ReorderSequencer(Deliver deliver, size_t initialCapacity = 64);
    ReorderSequencer(const ReorderSequencer&) = delete;
    ReorderSequencer& operator=(const ReorderSequencer&) = delete;

    // ticket: not yet deposited and not below nextToDeliver().
    void deposit(uint64_t ticket, int32_t result, PacketDataInfo packet);

    uint64_t nextToDeliver() const;
    size_t capacity() const;

  private:
    struct Slot {
        bool ready = false;
        int32_t result = 0;
        PacketDataInfo packet;
    };

    Slot& slotOf(uint64_t ticket) { return ring_[ticket & (ring_.size() - 1)]; }
    void growFor(uint64_t ticket);
    void deliverReady(std::unique_lock<std::mutex>& lock);

    const Deliver deliver_;
    mutable std::mutex mutex_;  // guards ring_, head_ and delivering_
    std::vector<Slot> ring_;    // power-of-two size; ticket t waits at t mod size
    uint64_t head_ = 0;         // oldest ticket not delivered
    bool delivering_ = false;   // a thread is in deliverReady
};

}  // namespace tamor
