#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "rxlib/data/packet_data_info.h"

namespace tamor {

// Where the analyser copies the payloads of packets without FEC. Each copy gets storage of its
// own, shared by every record that describes it, so bytes a queued record still points to are
// never overwritten: they are freed when the last such record is dropped. The copies alive at
// one time stay within a byte budget (the kind's ring size); a copy that would pass it is
// refused, and the caller counts that packet as lost.
//
// copy runs on one thread (the analyser's worker); copies may be released on any thread.
class PayloadStore {
  public:
    explicit PayloadStore(int32_t budget);
    PayloadStore(const PayloadStore&) = delete;
    PayloadStore& operator=(const PayloadStore&) = delete;

    // A copy of the packet's window (index 0 of its own storage) with its receive time and
    // header, or none when the budget cannot take it or memory runs out. The window must lie
    // inside the packet's storage.
    std::optional<PacketDataInfo> copy(const PacketDataInfo& packet);

    // Bytes of copies still referred to by some record.
    int64_t bytesInUse() const noexcept { return account_->inUse.load(std::memory_order_acquire); }

  private:
    struct Account {
        std::atomic<int64_t> inUse{0};
    };

    const int32_t budget_;
    const std::shared_ptr<Account> account_;
};

}  // namespace tamor
