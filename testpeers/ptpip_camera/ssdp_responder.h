// The camera's SSDP side: a member of 239.255.255.250 on port 1900 that answers every M-SEARCH
// with its answer text, sent from its own loopback address (127.0.0.x), so several simulated
// cameras in one network namespace have different source addresses.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamor::ptpipsim {

class SsdpResponder {
  public:
    // `repeats` answers go out for each search.
    SsdpResponder(std::string fromAddress, std::string answer, int repeats = 1);
    ~SsdpResponder();
    bool start();
    void stop();
    // Every search datagram received, byte for byte.
    std::vector<std::string> searches() const;

    // An answer of the maker's imaging device.
    static std::string cameraAnswer(const std::string& location);

  private:
    void loop();
    std::string from_, answer_;
    int repeats_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> searches_;
};

}  // namespace tamor::ptpipsim
