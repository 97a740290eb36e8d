// A PTP/IP camera on loopback: the transport-independent camera model behind PTP/IP framing.
//
// One TCP listener serves the command and the event connection of one host at a time, with the
// Init handshake, transactions (data phases both ways), probes and the model's events. Every
// packet the host sends is checked (lengths, types, transaction ids, data-phase flags); what is
// wrong is counted in `violations()` with a note. Knobs make the camera misbehave at each phase.
//
// Threads: an accept thread, and one thread per accepted connection. Knobs and observations may
// be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testpeers/camera_model/camera_model.h"

namespace tamor::ptpipsim {

struct Knobs {
    // Handshake.
    bool silentInitCommand = false;            // read the Init Command Request, answer nothing
    bool silentInitEvent = false;              // read the Init Event Request, answer nothing
    std::optional<uint32_t> initFailReason{};  // answer the Init Command Request with Init Fail
    bool initFailOnEvent = false;              // Init Fail, then the Init Event Ack
    bool silentAfterInit = false;              // after the handshakes, read requests, answer none
    int ackDelayMs = 0;                        // pairing: the Ack comes this late
    int ackPieces = 1;                         // the Ack is written in this many pieces
    // Event connection.
    bool answerProbes = true;
    // Close a connection when this operation arrives (0: never).
    uint16_t closeCommandOnOp = 0;
    uint16_t closeEventOnOp = 0;
    // Stop reading the host's data phase of this operation (0: never), until the camera stops.
    uint16_t stallDataOutOp = 0;
    // Raw bytes written before the answer to this operation (0: none): short or oversized
    // packets, stray packets of other transactions.
    uint16_t rawBeforeAnswerOp = 0;
    std::vector<uint8_t> rawBeforeAnswer{};
    bool rawInsteadOfAnswer = false;  // the raw bytes are the whole answer
    // Slow camera: every write goes out in pieces of this size with a pause between them.
    size_t trickleBytes = 0;
    int trickleDelayMs = 0;
    // Payload of each Data packet towards the host.
    size_t dataPacketPayload = 1024 * 1024;
    // Drip: the whole answer to this operation (0: none) goes out one byte at a time, this many
    // ms apart; the drip stops early when the host closes or the camera stops.
    uint16_t dripOp = 0;
    int dripDelayMs = 0;
};

// Byte i of a generated object.
uint8_t generatedByte(uint64_t i);
// Fills out[0..n) with bytes offset .. offset+n of a generated object.
void fillGenerated(uint8_t* out, size_t n, uint64_t offset);

struct InitRequest {
    uint8_t guid[16] = {};
    std::u16string name;
    uint32_t version = 0;
    uint32_t length = 0;
};

class PtpIpCamera {
  public:
    // Port 0 takes a free loopback port.
    PtpIpCamera(camsim::CameraModel& model, uint16_t port = 0);
    ~PtpIpCamera();
    PtpIpCamera(const PtpIpCamera&) = delete;
    PtpIpCamera& operator=(const PtpIpCamera&) = delete;

    bool start();
    void stop();
    uint16_t port() const { return port_; }

    void setKnobs(const Knobs& knobs);
    Knobs knobs() const;
    // An object whose bytes are generated as they are sent, however large.
    void addGeneratedObject(uint32_t handle, uint64_t size, const std::string& filename);
    // Sends a Probe Request on the event connection.
    void sendProbeRequest();
    // Writes raw bytes on the event connection.
    void sendEventBytes(const std::vector<uint8_t>& bytes);

    // Observations.
    std::vector<InitRequest> initRequests() const;
    uint32_t eventInitConnectionNumber() const { return eventInitNumber_.load(); }
    int probeRequestsSeen() const { return probeRequests_.load(); }
    int probeResponsesSeen() const { return probeResponses_.load(); }
    int commandConnections() const { return commandConnections_.load(); }
    bool eventConnectionOpen() const { return eventOpen_.load(); }
    // Codes of the requests left unanswered by a camera silent after Init, in arrival order.
    std::vector<uint16_t> unansweredOperations() const;
    // Bytes of the current or last drip sent so far, and those not sent yet.
    uint64_t drippedBytes() const { return dripped_.load(); }
    // Data phases the camera stopped reading (Knobs::stallDataOutOp).
    int stalledDataPhases() const { return stalledDataPhases_.load(); }
    uint64_t dripLeft() const { return dripLeft_.load(); }
    std::vector<std::string> violations() const;
    // Closes both connections of the current host at once.
    void dropConnections();

  private:
    void acceptLoop();
    void serveConnection(int fd);
    void serveCommand(int fd, const std::vector<uint8_t>& init);
    void serveEvent(int fd, const std::vector<uint8_t>& init);
    bool answer(int fd, const camsim::Operation& op, const Knobs& k);
    bool sendBytes(int fd, const uint8_t* p, size_t n, const Knobs& k);
    // Sends `bytes` one at a time, `delayMs` apart, counting them.
    bool drip(int fd, const std::vector<uint8_t>& bytes, int delayMs);
    struct GeneratedRange {
        bool on = false;
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    bool sendDataIn(int fd, uint32_t tid, const camsim::Answer& a, const GeneratedRange& range,
                    const Knobs& k, const camsim::Fault& fault);
    void violation(const std::string& what);

    camsim::CameraModel& model_;
    uint16_t port_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;  // guards everything below
    std::vector<std::thread> connectionThreads_;
    std::vector<int> openFds_;
    Knobs knobs_;
    std::map<uint32_t, uint64_t> generated_;
    std::vector<InitRequest> initRequests_;
    std::vector<std::string> violations_;
    std::vector<uint16_t> unanswered_;
    int eventFd_ = -1;
    std::mutex eventWriteMutex_;
    uint32_t nextConnectionNumber_ = 1;
    std::atomic<uint32_t> eventInitNumber_{0};
    std::atomic<int> probeRequests_{0};
    std::atomic<int> probeResponses_{0};
    std::atomic<int> commandConnections_{0};
    std::atomic<bool> eventOpen_{false};
    std::atomic<uint64_t> dripped_{0};
    std::atomic<int> stalledDataPhases_{0};
    std::atomic<uint64_t> dripLeft_{0};
};

}  // namespace tamor::ptpipsim
