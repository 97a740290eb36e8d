#include "streamrecv_pf/ipv4_address.h"

#include <arpa/inet.h>

namespace tamor::pf {

std::optional<uint32_t> parseIpv4Address(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    uint32_t address = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.') {
                return std::nullopt;
            }
            ++p;
        }
        bool negative = false;
        if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
        }
        if (*p < '0' || *p > '9') {
            return std::nullopt;
        }
        uint32_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<uint32_t>(*p - '0');
            // Checked after every digit, so a long run such as "0000000256" fails as soon as it
            // passes 255, while leading zeros keep the value at 0.
            if (value > 255) {
                return std::nullopt;
            }
            ++p;
        }
        // A minus sign is accepted only on zero: "-0" passes and "-1" fails.
        if (negative && value != 0) {
            return std::nullopt;
        }
        address = (address << 8) | value;
    }
    if (*p != '\0') {
        return std::nullopt;
    }
    return htonl(address);
}

}  // namespace tamor::pf
