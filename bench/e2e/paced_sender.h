#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bench/e2e/datagram_sender.h"
#include "bench/e2e/frame_ring.h"
#include "bench/e2e/sender_manifest.h"

namespace tamor::bench {

// Sends the frames of a FrameRing from a loopback address to 127.0.0.1:port on their schedule
// (DatagramSender: segmentation offload, else sendmmsg), from one or several threads sharing one
// socket so that no single thread's system calls limit the rate: thread k sends frames k, k +
// threads, ... each in its own time slot. A batch ends at each frame's completing datagram, whose
// send time is taken right after the call that handed it to the kernel (on loopback it is then
// already in the receiver's socket queue).
class PacedSender {
  public:
    // from is the camera's loopback address (127.x.y.z). Throws std::system_error when the
    // socket cannot be set up.
    PacedSender(const std::string& from, uint16_t port);
    ~PacedSender();
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;

    // rateMbit is the camera's rate, lost datagrams included.
    SenderManifest send(FrameRing& ring, double rateMbit, int threads);

  private:
    struct Tally {
        int64_t datagrams = 0;
        int64_t bytes = 0;
        int64_t failures = 0;
        int64_t endNs = 0;
    };
    Tally sendShare(FrameRing& ring, int thread, int threads, int64_t start, double nsPerByte,
                    SenderManifest& m) const;

    int fd_ = -1;
    std::unique_ptr<DatagramSender> sender_;
};

int64_t monotonicNs();

}  // namespace tamor::bench
