/*
 * Routes socket creation through a replaceable factory whose default builds a PlatformSocketCPP
 * over the real platform API.
 */
#include "rxlib/pf/platform_socket.h"

#include "rxlib/pf/pf_api.h"
#include "rxlib/pf/platform_socket_cpp.h"

namespace tamor {

// Assigning another function here changes the implementation that every later createPlatformSocket
// call gets.
PlatformSocketFactory platformSocketFactory = defaultPlatformSocketFactory;

std::unique_ptr<PlatformSocket> defaultPlatformSocketFactory(
    int32_t connectType, int32_t port, const std::optional<std::string>& address,
    const std::optional<std::string>& groupAddress) {
    return PlatformSocketCPP::create(realPfSocketApi(), connectType, port, address, groupAddress);
}

std::unique_ptr<PlatformSocket> createPlatformSocket(
    int32_t connectType, int32_t port, const std::optional<std::string>& address,
    const std::optional<std::string>& groupAddress) {
    // Whatever the installed factory throws or returns reaches the caller unchanged.
    return platformSocketFactory(connectType, port, address, groupAddress);
}

}  // namespace tamor
