// The pure half of the SSDP search: the datagram sent and the rules for the answers kept.
#include <cstdio>
#include <cstring>

#include "ptp_ip/ssdpdiscovery.h"

namespace {

constexpr std::string_view kLocation = "LOCATION: ";
constexpr std::string_view kServer = "SERVER: ";
constexpr std::string_view kMakerName = "Qalo Corporation";
constexpr std::string_view kDeviceType = "QaloImagingDevice";

// The value after the first `header` up to the first carriage return or the end of the text;
// a line feed alone does not end it.
std::string headerValue(std::string_view text, std::string_view header) {
    const size_t start = text.find(header) + header.size();
    const size_t end = text.find('\r', start);
    return std::string(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
}

}  // namespace

std::string ssdpdiscovery::msearchText(uint8_t mx) {
    char text[512];
    const int length = std::snprintf(text, sizeof text,
                                     "M-SEARCH * HTTP/1.1\r\n"
                                     "HOST:239.255.255.250:1900\r\n"
                                     "MAN:\"ssdp:discover\"\r\n"
                                     "ST:ssdp:all\r\n"
                                     "MX:%u\r\n"
                                     "\r\n",
                                     static_cast<unsigned>(mx));
    return std::string(text, static_cast<size_t>(length));
}

std::optional<SsdpAnswer> ssdpdiscovery::parse(std::string_view received) {
    const std::string_view text = received.substr(0, strnlen(received.data(), received.size()));
    for (std::string_view needle : {kLocation, kServer, kMakerName, kDeviceType}) {
        if (text.find(needle) == std::string_view::npos)
            return std::nullopt;
    }
    return SsdpAnswer{headerValue(text, kLocation), headerValue(text, kServer)};
}
