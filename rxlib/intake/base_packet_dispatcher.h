#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "rxlib/data/stream_kind.h"
#include "rxlib/intake/receive_area.h"
#include "rxlib/pf/platform_socket.h"
#include "rxlib/utils/worker.h"
#include "streamrecv_pf/pf_result_codes.h"

namespace tamor {

class Logger;

// What the unicast and multicast dispatchers share: the socket, the receive area, the logger,
// the trace id, the receive loop with its running flag, and the way the loop is stopped. Each
// dispatcher only says what becomes of a datagram (deliver).
class BasePacketDispatcher {
  public:
    static constexpr int32_t RECEIVE_SIZE = ReceiveArea::DATAGRAM_ROOM;
    static constexpr int32_t SOCKET_CLOSED = PF_UDP_CLOSED;

    virtual ~BasePacketDispatcher() = default;
    BasePacketDispatcher(const BasePacketDispatcher&) = delete;
    BasePacketDispatcher& operator=(const BasePacketDispatcher&) = delete;

    const std::string& dispatcherName() const noexcept { return name_; }

    // The receive array of one client (the kind's receive size).
    static int32_t baseBufferSize(int32_t kind) noexcept { return traitsOf(kind).receiveSize; }

  protected:
    BasePacketDispatcher(int32_t kind, WorkerHandle worker, std::unique_ptr<PlatformSocket> socket,
                         std::string name, std::string logTag, int32_t traceId);

    // Sets the running flag and posts the receive loop to the worker; traceValue goes with the
    // loop's start in the trace.
    void postLoop(int32_t traceValue);
    // Ends the receive loop: clears the running flag, closes the socket (a blocked receive
    // returns -3000), waits until the loop's job has returned on the worker and frees the
    // socket. Returns the close result; 0 when the socket was freed already.
    int32_t stopLoop();
    bool socketOpen() const noexcept { return socket_ != nullptr; }
    // Receives the next datagram into the area; may block. Before it may block, the hand-offs
    // of the datagrams before reach their stage: the loop runs on a worker, which holds their
    // wake-ups while the socket has datagrams ready, so a busy socket is read on without the
    // stages behind taking its CPU; they are woken at least every kDatagramsPerWakeRelease
    // datagrams all the same, so that they overlap with it, and before the held datagrams could
    // take more than a quarter of the analyser's ring, which copies them in one go once woken.
    int32_t receive();

    // Called by the loop for every receive result, also a failed one (r < 0).
    virtual void received(int32_t /*r*/, int64_t /*now*/) {}
    // Hands on the datagram of receive result r (>= 0) now in the area: the length it takes up
    // in the area, or -1 when it went nowhere.
    virtual int32_t deliver(int32_t r, int64_t now) = 0;
    // Called by the loop after each datagram that was received, delivered or not.
    virtual void afterDatagram() {}
    // Called before a receive that may wait: how many datagrams come before the next one of use
    // (the end of a frame), 0 when not known; the socket's pacing may wait until they have come.
    virtual int32_t datagramsToAwait() { return 0; }

    // W with the platform's last error text, when it has one.
    void logPlatformError();
    // W "Packet buffer is in short.", once until the area has an array again.
    void reportShortBuffer(bool shortNow);

    const int32_t kind_;
    const WorkerHandle worker_;
    // Used by the loop and, while it may block in receive, closed by stopLoop; freed only after
    // the loop has returned.
    std::unique_ptr<PlatformSocket> socket_;
    const std::string name_;
    Logger& logger_;
    const int32_t traceId_;
    ReceiveArea area_;  // the loop's thread only
    std::atomic<bool> running_{false};

  private:
    void runLoop(int32_t traceValue);

    static constexpr int32_t kDatagramsPerWakeRelease = 256;
    static constexpr unsigned long kTimerSlackNs = 1000;

    bool shortReported_ = false;    // the loop's thread only
    int32_t sinceWakeRelease_ = 0;  // datagrams received since the held wake-ups were released
    int32_t heldBytes_ = 0;         // and their bytes
    const int32_t heldBytesLimit_;
};

}  // namespace tamor
