// The camera side of the PTP/IP client's fuzz target: it plays a script of answers, one step per
// request of the client, so that every answer reaches the client's receive loop and not the
// handshake read before it.
//
// A step is played when a request has arrived whole: the Init Command Request, the Init Event
// Request, each Operation Request without data phase, and the End Data of one with a data phase.
// Its event bytes go out on the event connection first (events during the transaction), then its
// command bytes on the command connection. When the script is used up, the camera closes the
// command connection's sending side. Probe Requests are answered when the script asks for it.
//
// Threads: one thread per round serves both connections; begin and end run on the caller's.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace ptpipfuzz {

struct Step {
    std::vector<uint8_t> command;
    std::vector<uint8_t> event;
};

struct Script {
    bool initCommandAck = false;  // a valid Init Command Ack precedes step 0's command bytes
    bool initEventAck = false;    // a valid Init Event Ack precedes step 1's event bytes
    bool answerProbes = false;
    std::vector<Step> steps;
};

class ScriptedCamera {
  public:
    ScriptedCamera();
    ~ScriptedCamera();
    ScriptedCamera(const ScriptedCamera&) = delete;
    ScriptedCamera& operator=(const ScriptedCamera&) = delete;

    uint16_t port() const { return port_; }
    // Serves one round of the client's two connections.
    void begin(Script script);
    // Ends the round: closes the round's connections.
    void end();

  private:
    struct Connection {
        int fd = -1;
        std::vector<uint8_t> pending;  // bytes of the client's packets not yet handled
    };
    void serve();
    void acceptOne();
    void readFrom(Connection& c, bool command);
    void handle(const uint8_t* packet, uint32_t length, bool command);
    void play();
    void write(int fd, const std::vector<uint8_t>& bytes);

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> roundOver_{false};
    std::thread thread_;
    // The round's state, touched only by the round's thread.
    Script script_;
    size_t next_ = 0;
    bool awaitingEndData_ = false;
    Connection command_;
    Connection event_;
};

}  // namespace ptpipfuzz
