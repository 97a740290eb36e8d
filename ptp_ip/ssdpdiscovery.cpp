/*
 * Finds devices over SSDP. discover sends one M-SEARCH from a UDP socket, then polls every 10 ms
 * for about `seconds` seconds. It reads unicast answers on that socket and, when none is waiting,
 * notifications on a second socket joined to the multicast group. Each datagram from an address
 * not yet in devices_ that parse accepts becomes an ssdpdevice, read back by index through getat.
 * discover never clears devices_, so later runs add to earlier results.
 */
#include "ptp_ip/ssdpdiscovery.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

using qalo_mandek::MdLog_Error;
using qalo_mandek::MdLog_Info;

namespace {

constexpr const char* kGroup = "239.255.255.250";
constexpr uint16_t kSsdpPort = 1900;

// Returns the text from the end of the first occurrence of `header` up to the next '\r' or the end
// of the text, or empty when `header` is absent. For example, "LOCATION: abc\r\n" gives "abc".
std::string_view valueAfter(std::string_view text, std::string_view header) {
    size_t at = text.find(header);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = text.substr(at + header.size());
    size_t end = rest.find('\r');
    return end == std::string_view::npos ? rest : rest.substr(0, end);
}

// Non-blocking, so recvfrom returns at once on an empty socket. The ioctl result is not checked.
void setPollingReceive(int s) {
    int one = 1;
    ioctl(s, FIONBIO, &one);
}

// {0, 100} is 100 microseconds.
bool setShortReceiveTimeout(int s) {
    timeval tv{0, 100};
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace

ssdpdiscovery::ssdpdiscovery(uint32_t logMask) : logger_(0, logMask) {}

// Out-of-range indexes give nullptr.
const ssdpdevice* ssdpdiscovery::getat(uint32_t index) const {
    return index < devices_.size() ? devices_[index].get() : nullptr;
}

// MX carries `seconds`, and snprintf's count sets the length; the longest text fits in the 512
// bytes.
std::string ssdpdiscovery::msearch(uint8_t seconds) {
    char text[512];
    int n = std::snprintf(text, sizeof text,
                          "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\n"
                          "MAN:\"ssdp:discover\"\r\nST:ssdp:all\r\nMX:%u\r\n\r\n",
                          unsigned(seconds));
    return std::string(text, size_t(n));
}

// All four strings must appear somewhere in the answer. Matching is case-sensitive and needs the
// space after the colon, so "Location:" is refused.
bool ssdpdiscovery::parse(std::string_view answer, std::string& url, std::string& server) {
    for (std::string_view needed :
         {"LOCATION: ", "SERVER: ", "Qalo Corporation", "QaloImagingDevice"})
        if (answer.find(needed) == std::string_view::npos)
            return false;
    url = std::string(valueAfter(answer, "LOCATION: "));
    server = std::string(valueAfter(answer, "SERVER: "));
    return true;
}

// Linear search of the devices found so far, by raw network-order address.
bool ssdpdiscovery::known(uint32_t address) const {
    for (const auto& d : devices_)
        if (d->getip() == address)
            return true;
    return false;
}

// Returns the socket the search went out on, for the caller to read answers from and close;
// returns -1 after closing it on failure.
int ssdpdiscovery::broadcastmsearch(uint8_t seconds) {
    logger_.OutputMdLogFile(MdLog_Info, "ssdp: broadcast M-SEARCH.");
    int s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0) {
        logger_.OutputMdLogFile(MdLog_Error, "ssdp: broadcast soc error [&d]");
        return -1;
    }
    int one = 1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSsdpPort);
    inet_pton(AF_INET, kGroup, &to.sin_addr);
    const std::string text = msearch(seconds);
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        ::sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
            ssize_t(text.size())) {
        ::close(s);
        return -1;
    }
    return s;
}

int32_t ssdpdiscovery::discover(uint8_t seconds) {
    int search = broadcastmsearch(seconds);
    if (search < 0) {
        logger_.OutputMdLogFile(MdLog_Error, "ssdp: Cannot broadcast M-SEARCH.");
        return -1;
    }
    // Closes whichever sockets exist and returns -1, so every set-up failure returns through one
    // path.
    auto fail = [&](int group, const char* line) {
        logger_.OutputMdLogFile(MdLog_Error, "%s", line);
        if (group >= 0)
            ::close(group);
        ::close(search);
        return -1;
    };
    int group = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (group < 0)
        return fail(-1, "ssdp: SSDP receive socket creation error.");
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(group, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
        return fail(group, "ssdp: SSDP recieve socket bind error.");
    ip_mreq membership{};
    inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
    if (setsockopt(group, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        return fail(group, "ssdp: SSDP receive socket setsockopt group error.");
    setPollingReceive(search);
    setPollingReceive(group);
    if (!setShortReceiveTimeout(search))
        return fail(group, "ssdp: SSDP unicast socket setsockopt timeout error.");
    if (!setShortReceiveTimeout(group))
        return fail(group, "ssdp: SSDP multicast socket setsockopt timeout error.");

    // One byte more than is examined, so the text always ends inside the buffer.
    char buffer[kDatagramBytes + 1];
    // seconds × 100 cycles of 10 ms. For example, seconds 3 gives 300 cycles, about 3 s plus
    // receive time; seconds 0 collects nothing and still returns 0.
    for (int cycle = 0; cycle < int(seconds) * 100; ++cycle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::memset(buffer, 0, sizeof buffer);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        bool unicast = true;
        // The group socket is read only when the unicast socket gave nothing, so a cycle takes at
        // most one datagram.
        ssize_t n = ::recvfrom(search, buffer, kDatagramBytes, 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) {
            unicast = false;
            fromLength = sizeof from;
            n = ::recvfrom(group, buffer, kDatagramBytes, 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLength);
        }
        if (n <= 0)
            continue;
        logger_.OutputMdLogFile(MdLog_Info, unicast ? "ssdp: Catch Unicasted NOTIFICATION "
                                                    : "ssdp: Catch Multicasted NOTIFICATION.");
        const uint32_t address = from.sin_addr.s_addr;
        uint8_t b[4];
        std::memcpy(b, &address, 4);
        logger_.OutputMdLogFile(MdLog_Info, "IP=%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        // Only accepted answers are stored, so a refused answer from an address does not block a
        // later accepted one from it.
        if (known(address))
            continue;
        std::string url, server;
        if (parse(std::string_view(buffer, size_t(n)), url, server))
            devices_.push_back(std::make_unique<ssdpdevice>(address, url, server));
    }
    ::close(group);
    ::close(search);
    return 0;
}
