// One SSDP search for the camera maker's imaging devices on the local network.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adaptor_common/MdLogUtil.h"

// One accepted answer: where it came from and the description URL it named.
class ssdpdevice {
  public:
    ssdpdevice(uint32_t ip, std::string url, std::string server)
        : ip_(ip), url_(std::move(url)), server_(std::move(server)) {}
    // Source IPv4 address as the socket layer reports it (network byte order in memory).
    uint32_t getip() const { return ip_; }
    const char* geturl() const { return url_.c_str(); }

  private:
    uint32_t ip_;
    std::string url_;
    std::string server_;  // kept for diagnostics; nothing reads it
};

// The LOCATION and SERVER values of an accepted answer.
struct SsdpAnswer {
    std::string url;
    std::string server;
};

class ssdpdiscovery {
  public:
    static constexpr size_t kDatagramCapacity = 1024;

    explicit ssdpdiscovery(uint32_t logMask);
    ~ssdpdiscovery();
    ssdpdiscovery(const ssdpdiscovery&) = delete;
    ssdpdiscovery& operator=(const ssdpdiscovery&) = delete;

    // Sends one M-SEARCH and collects answers for about `seconds` seconds (100 polls a second,
    // one datagram per poll). Appends to the list. 0 when the collection ran, -1 when a socket
    // could not be set up.
    int32_t discover(uint8_t seconds);
    uint32_t getdevicenum() const { return static_cast<uint32_t>(devices_.size()); }
    // Null for an index at or beyond the count.
    const ssdpdevice* getat(uint32_t index) const;

    // The exact search datagram for the given MX value.
    static std::string msearchText(uint8_t mx);
    // Accepts or refuses one received answer. `received` is the datagram as text: the caller
    // has already cut it at the receive buffer's capacity; an embedded NUL ends the text.
    static std::optional<SsdpAnswer> parse(std::string_view received);

  private:
    int broadcastmsearch(uint8_t mx);
    int openGroupSocket();
    bool isListed(uint32_t ip) const;
    void pollOnce(int searchSocket, int groupSocket);

    std::vector<std::unique_ptr<ssdpdevice>> devices_;
    qalo_mandek::MdLogUtil log_;  // device tag 0
};
