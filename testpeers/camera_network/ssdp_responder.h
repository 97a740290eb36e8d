// The SSDP side of a simulated network camera: listens on the SSDP group and answers each
// M-SEARCH, from the camera's own address, with the answers it was given, in order.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace camera_network {

class SsdpResponder {
  public:
    // Throws when the sockets cannot be set up (run it inside a test's network namespace).
    SsdpResponder(const std::string& address, std::vector<std::string> answers);
    ~SsdpResponder();
    SsdpResponder(const SsdpResponder&) = delete;
    SsdpResponder& operator=(const SsdpResponder&) = delete;

    // The M-SEARCH datagrams received so far, byte for byte.
    std::vector<std::string> searches() const;

  private:
    void run();

    const std::vector<std::string> answers_;
    int groupSocket_ = -1;
    int answerSocket_ = -1;
    mutable std::mutex mutex_;
    std::vector<std::string> searches_;  // guarded by mutex_
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace camera_network
