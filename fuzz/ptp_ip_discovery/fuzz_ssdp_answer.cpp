// An SSDP answer as it comes off the socket: cut at the datagram capacity, then parsed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "ptp_ip/ssdpdiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::array<char, ssdpdiscovery::kDatagramCapacity> datagram;
    const size_t count = std::min(size, datagram.size());
    std::memcpy(datagram.data(), data, count);
    const auto answer = ssdpdiscovery::parse(std::string_view(datagram.data(), count));
    if (answer && (answer->url.size() > count || answer->server.size() > count))
        __builtin_trap();
    return 0;
}
