// Arbitrary SSDP answers through the acceptance rule, as received: not NUL-terminated and cut at
// the examined size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ptp_ip/ssdpdiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> datagram(data, data + std::min(size, ssdpdiscovery::kDatagramBytes));
    std::string url, server;
    if (ssdpdiscovery::parse(std::string_view(datagram.data(), datagram.size()), url, server)) {
        if (url.size() > datagram.size() || server.size() > datagram.size())
            __builtin_trap();
    }
    return 0;
}
