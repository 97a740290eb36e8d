// What the simulated cameras' servers share: the socket that hears SSDP searches, and the path
// an HTTP request asks for.
#pragma once

#include <string>

namespace camera_network {

// A UDP socket bound to the SSDP port and joined to the SSDP group; -1 when it cannot be made.
int ssdpGroupListener();

// The path of an HTTP request line ("GET /path HTTP/1.1"); empty when it has none.
std::string requestPath(const std::string& request);

}  // namespace camera_network
