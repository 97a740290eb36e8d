#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rxlib/stage/factories.h"

namespace tamor {

// The receiver's only way to touch UDP sockets. receive may block on one thread while close is
// called from another (close wakes it with -3000); everything else is used by one thread at a
// time. Results are the platform's, passed through.
class PlatformSocket {
  public:
    virtual ~PlatformSocket() = default;

    virtual int32_t close() = 0;
    // Frees the platform handle; call after close and after the receive loop has ended.
    virtual int32_t destroy() = 0;
    virtual std::optional<std::string> getLastErrorMessage() = 0;
    // (slot << 24) | length of one datagram, or a negative code.
    virtual int32_t receive(uint8_t* address, int32_t length) = 0;
    // Datagrams already read that the next receives hand out without waiting.
    virtual int32_t buffered() { return 0; }
    // Before a receive that waits: the next datagram of use comes after about this many more
    // (0: not known), so the wait may end when they should have come.
    virtual void expect(int32_t /*datagrams*/) {}
    // Slot of the registered source, or a negative code.
    virtual int32_t registerSource(const std::string& address) = 0;
    virtual int32_t unregisterSource(int32_t slot) = 0;
};

inline constexpr int32_t kConnectTypeUnicast = 1;
inline constexpr int32_t kConnectTypeMulticast = 2;

// Calls platformSocketFactory; its failures reach the caller.
std::unique_ptr<PlatformSocket> createPlatformSocket(
    int32_t connectType, int32_t port, const std::optional<std::string>& address,
    const std::optional<std::string>& groupAddress);

}  // namespace tamor
