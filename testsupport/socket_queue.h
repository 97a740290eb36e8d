#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tamor::sim {

// Bytes waiting in the receive queues of this network namespace's IPv4 UDP sockets bound to
// the port, from /proc/net/udp; none when no such socket is open.
std::optional<int64_t> udpReceiveQueueBytes(uint16_t port);

// Waits until a receiver has read everything sent to the port, so that a camera can keep pace
// with the receive path instead of guessing it with sleeps. False when the queue is still not
// empty at the limit, or no socket is bound to the port.
bool waitUntilReceiveQueueEmpty(uint16_t port,
                                std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tamor::sim
