#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace tamor::bench {

// The benchmark's plain receiver: one socket on 127.0.0.1:port with the receive buffer the
// library asks for, read by one thread that waits in poll and then takes up to 64 datagrams per
// recvmmsg. The ceiling counts what it reads; the latency floor times each datagram.
class PlainReceiveLoop {
  public:
    // Runs on the loop's thread after each read: the datagrams read and when the read returned
    // (CLOCK_MONOTONIC ns).
    using OnRead = std::function<void(const mmsghdr* msgs, int count, int64_t readNs)>;

    // Null (and a message on stderr) when the socket cannot be set up.
    static std::unique_ptr<PlainReceiveLoop> open(uint16_t port, OnRead onRead);
    ~PlainReceiveLoop();  // stops the loop
    PlainReceiveLoop(const PlainReceiveLoop&) = delete;
    PlainReceiveLoop& operator=(const PlainReceiveLoop&) = delete;

  private:
    PlainReceiveLoop(int fd, OnRead onRead);
    void run();

    int fd_;
    OnRead onRead_;
    std::atomic<bool> running_{true};
    std::jthread thread_;
};

}  // namespace tamor::bench
