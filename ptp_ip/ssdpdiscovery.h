// SSDP search for the maker's imaging devices: one M-SEARCH to 239.255.255.250:1900, answers
// collected for a number of seconds, one accepted answer per source address.
//
// Runs on the caller's thread and blocks for about the given number of seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adaptor_common/MdLogUtil.h"

class ssdpdevice {
  public:
    ssdpdevice(uint32_t address, std::string url, std::string server)
        : address_(address), url_(std::move(url)), server_(std::move(server)) {}
    // Source address of the answer, network order in memory.
    uint32_t getip() const { return address_; }
    const char* geturl() const { return url_.c_str(); }
    const char* getserver() const { return server_.c_str(); }

  private:
    uint32_t address_;
    std::string url_;
    std::string server_;
};

class ssdpdiscovery {
  public:
    // Largest part of a datagram that is examined.
    static constexpr size_t kDatagramBytes = 1024;

    explicit ssdpdiscovery(uint32_t logMask);
    // 0 when the collection ran (also with nothing found), -1 when a socket could not be set up.
    int32_t discover(uint8_t seconds);
    uint32_t getdevicenum() const { return uint32_t(devices_.size()); }
    const ssdpdevice* getat(uint32_t index) const;

    // The exact search datagram for `seconds`.
    static std::string msearch(uint8_t seconds);
    // Accepts an answer of the maker's imaging devices and takes its LOCATION and SERVER values.
    static bool parse(std::string_view answer, std::string& url, std::string& server);

  private:
    int broadcastmsearch(uint8_t seconds);
    bool known(uint32_t address) const;

    qalo_mandek::MdLogUtil logger_;
    std::vector<std::unique_ptr<ssdpdevice>> devices_;
};
