#pragma once

#include <cstdint>

#include "bench/e2e/frame_plan.h"
#include "bench/e2e/sender_manifest.h"

namespace tamor::bench {

// Sends a FramePlan from 127.0.0.1 to 127.0.0.1:port on its schedule with sendmmsg. A batch
// ends at each frame's completing datagram, whose send time is taken right after the call that
// handed it to the kernel (on loopback it is then already in the receiver's socket queue).
class PacedSender {
  public:
    // Throws std::system_error when the socket cannot be set up.
    explicit PacedSender(uint16_t port);
    ~PacedSender();
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;

    SenderManifest send(const FramePlan& plan);

  private:
    int fd_ = -1;
};

int64_t monotonicNs();

}  // namespace tamor::bench
