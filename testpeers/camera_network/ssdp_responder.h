// The SSDP side of a simulated network camera: listens on the SSDP group and answers each
// M-SEARCH, from the camera's own address, with the answers it was given, in order.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace camera_network {

class SsdpResponder {
  public:
    // Throws when the sockets cannot be set up (run it inside a test's network namespace). With
    // `answerWhen`, each search is answered once it returns true (or after kGateLimitMs), so a
    // test can put the cameras' answers in an order.
    SsdpResponder(const std::string& address, std::vector<std::string> answers,
                  std::function<bool()> answerWhen = {});
    static constexpr int kGateLimitMs = 10000;
    ~SsdpResponder();
    SsdpResponder(const SsdpResponder&) = delete;
    SsdpResponder& operator=(const SsdpResponder&) = delete;

    // The M-SEARCH datagrams received so far, byte for byte.
    std::vector<std::string> searches() const;
    // The searches answered so far.
    int answered() const { return answered_.load(); }

  private:
    void run();

    const std::vector<std::string> answers_;
    const std::function<bool()> answerWhen_;
    std::atomic<int> answered_{0};
    int groupSocket_ = -1;
    int answerSocket_ = -1;
    mutable std::mutex mutex_;
    std::vector<std::string> searches_;  // guarded by mutex_
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace camera_network
