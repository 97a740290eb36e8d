#pragma once

#include <cstdint>
#include <optional>

namespace tamor::pf {

// Parses four dot-separated decimal numbers 0 to 255, each with at most one leading sign
// ("010.0.0.1" is 10.0.0.1, never octal). Returns the address in network byte order.
std::optional<uint32_t> parseIpv4Address(const char* text);

}  // namespace tamor::pf
