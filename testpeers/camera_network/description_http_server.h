// The HTTP side of a simulated network camera: serves its description documents, one request
// per connection, on its own address and port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace camera_network {

class DescriptionHttpServer {
  public:
    enum class Behaviour {
        Serve,   // answer each GET with the document (404 for another path), then close
        Silent,  // accept and read, never answer and never close until stopped
        // Answer as Serve, with Content-Length, then keep the connection open until stopped.
        KeepAlive,
        // Answer with a chunked body in several chunks, then keep the connection open.
        KeepAliveChunked,
    };

    // Path to document body, e.g. "/dd.xml". Throws when the address cannot be listened on.
    DescriptionHttpServer(const std::string& address, uint16_t port,
                          std::map<std::string, std::string> documents,
                          Behaviour behaviour = Behaviour::Serve);
    ~DescriptionHttpServer();
    DescriptionHttpServer(const DescriptionHttpServer&) = delete;
    DescriptionHttpServer& operator=(const DescriptionHttpServer&) = delete;

    // The requests received so far, as sent.
    std::vector<std::string> requests() const;
    // Both description documents have been sent in full, at least once each.
    bool described() const;

    // Holds every request from the `index`-th on (counting from 0), read but unanswered, until
    // releaseHeld() (or for at most kHoldLimitMs, or until the server stops).
    void holdFrom(size_t index);
    void releaseHeld();
    static constexpr int kHoldLimitMs = 60000;

  private:
    void run();
    void serve(int connection);
    std::string answerWith(const std::string& body) const;  // the 200 answer with `body`
    void waitWhileHeld(size_t index);

    const std::map<std::string, std::string> documents_;
    const Behaviour behaviour_;
    int listener_ = -1;
    std::vector<int> held_;  // silent and kept-alive connections, closed at stop; server thread
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;  // guarded by mutex_
    std::set<std::string> sentPaths_;    // documents answered in full; guarded by mutex_
    size_t holdFrom_ = SIZE_MAX;         // guarded by mutex_
    std::condition_variable released_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace camera_network
