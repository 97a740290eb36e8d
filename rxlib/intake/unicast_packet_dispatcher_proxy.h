#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rxlib/intake/packet_dispatcher.h"

namespace tamor {

class UnicastPacketDispatcher;

// One analyser's handle on a shared unicast dispatcher: remembers its client slot. Dropping a
// handle that was not stopped stops it first.
class UnicastPacketDispatcherProxy final : public PacketDispatcher {
  public:
    UnicastPacketDispatcherProxy(std::shared_ptr<UnicastPacketDispatcher> dispatcher, int32_t slot);
    ~UnicastPacketDispatcherProxy() override;

    // Frees the slot; -8 when it was freed already.
    int32_t stopPacket() override;
    int32_t destroy() override;
    std::string name() const override;
    int32_t slot() const noexcept { return slot_; }

  private:
    const std::shared_ptr<UnicastPacketDispatcher> dispatcher_;
    const int32_t slot_;
    bool stopped_ = false;  // the owning analyser's thread only
};

}  // namespace tamor
