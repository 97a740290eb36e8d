// A crowded camera network: thousands of SSDP answers to one search, each from a loopback
// address of its own (127.x.y.z), played at a given rate, with the description server behind
// each answer healthy, silent, slow, never accepting or open-ended. One thread plays the answers
// and one serves every description connection (a listener for the whole loopback network), so the
// network holds a fixed number of threads however many answers it plays. Run it inside a test's
// network namespace: it listens on the SSDP port and on ports 64321 and 80 of every address.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testpeers/camera_network/camera_identity.h"

namespace camera_network {

enum class FloodServer : uint8_t {
    Healthy,         // answers each GET at once with its document and closes
    Silent,          // accepts, reads, never answers; closes when the client does
    Slow,            // answers as Healthy after the network's slow delay
    NeverAccepting,  // its LOCATION names port 80, whose listener never accepts
    OpenEnded,       // answers each GET at once without a length and keeps the connection open
};

struct FloodAnswer {
    FloodServer server = FloodServer::Silent;
    std::string name;  // the friendly name of a camera that answers
};

class FloodNetwork {
  public:
    // Throws when the sockets cannot be set up.
    FloodNetwork(std::vector<FloodAnswer> answers, double answersPerSecond, int slowMs = 100);
    ~FloodNetwork();
    FloodNetwork(const FloodNetwork&) = delete;
    FloodNetwork& operator=(const FloodNetwork&) = delete;

    // The address answer `index` comes from and is described at.
    static std::string addressOf(size_t index);
    static CameraIdentity identityOf(size_t index, const FloodAnswer& answer);

    size_t played() const { return played_.load(); }
    // Both description documents of answer `index` have been sent in full, at least once each.
    bool described(size_t index) const { return documentsSent_[index].load() == kBothDocuments; }
    // Description connections accepted, and the most that the client held open at once.
    size_t accepted() const { return accepted_.load(); }
    size_t peakOpen() const { return peakOpen_.load(); }

  private:
    struct Connection;
    static constexpr uint8_t kBothDocuments = 3;  // one bit per document

    void play();
    void serve();
    void acceptSome();
    void notePeakOpen();
    bool step(Connection& connection, int64_t nowMs);
    std::string answerFor(const Connection& connection) const;

    const std::vector<FloodAnswer> answers_;
    const double answersPerSecond_;
    const int slowMs_;
    std::vector<uint32_t> addresses_;  // network byte order, by answer
    int groupSocket_ = -1;
    int sendSocket_ = -1;
    int listener_ = -1;
    int refuser_ = -1;                                 // port 80: listens, never accepts
    std::vector<Connection> connections_;              // serve() thread only
    std::vector<std::atomic<uint8_t>> documentsSent_;  // by answer; written by serve()
    std::atomic<size_t> played_{0};
    std::atomic<size_t> accepted_{0};
    std::atomic<size_t> peakOpen_{0};
    std::atomic<bool> stop_{false};
    std::thread player_;
    std::thread server_;
};

}  // namespace camera_network
