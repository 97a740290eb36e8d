// Moves the process into a network namespace of its own with a multicast-capable loopback, so
// the demo's SSDP search and its fixed camera ports never touch a real interface.
#pragma once

#include <string>

// False with the reason when the namespace cannot be made (it needs CAP_SYS_ADMIN).
bool enterOwnNetworkNamespace(std::string* why);
