// The camera's HTTP side: answers GET /dd.xml and GET /DigitalImagingDesc.xml with the given
// documents (headers and body) and closes each connection after its answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamor::ptpipsim {

class DescriptionServer {
  public:
    DescriptionServer(uint16_t port, std::string deviceDescription, std::string imagingDescription);
    ~DescriptionServer();
    bool start();
    void stop();
    // The request lines seen so far.
    std::vector<std::string> requests() const;

    // Documents in the form the camera serves them.
    static std::string deviceDescription(const std::string& friendlyName, const std::string& uuid);
    static std::string imagingDescription(const std::string& model, const std::string& mac,
                                          const std::string& pairing, bool ssh);

  private:
    void loop();
    uint16_t port_;
    std::string dd_, imaging_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace tamor::ptpipsim
