// The tunnel's records: one prepared forward and one relayed connection.
#pragma once

#include "ptp_ip/LibSsh2Wrapper.h"

#include <unistd.h>

#include <vector>

class LibSsh2Wrapper::TunnelPort {
  public:
    TunnelPort(int listenSocket, const TUNNEL_INFO& forward)
        : socket_(listenSocket), info_(forward) {}
    ~TunnelPort() { CloseSocket(); }
    TunnelPort(const TunnelPort&) = delete;
    TunnelPort& operator=(const TunnelPort&) = delete;

    void CloseSocket() {
        if (socket_ >= 0) {
            close(socket_);
            socket_ = -1;
        }
    }
    void CleanUp() {
        CloseSocket();
        info_ = TUNNEL_INFO{"", -1, "", -1};
    }
    int socket() const { return socket_; }
    const TUNNEL_INFO& info() const { return info_; }

  private:
    int socket_;
    TUNNEL_INFO info_;
};

class LibSsh2Wrapper::SocketChannel {
  public:
    // CHANNEL may be null when the server refused it; the connection is then dropped on the
    // next read pass.
    SocketChannel(int acceptedSocket, LIBSSH2_CHANNEL* channel)
        : socket_(acceptedSocket), channel_(channel) {}
    ~SocketChannel() { CloseSocket(); }
    SocketChannel(const SocketChannel&) = delete;
    SocketChannel& operator=(const SocketChannel&) = delete;

    void CloseSocket() {
        if (socket_ >= 0) {
            close(socket_);
            socket_ = -1;
        }
    }
    int socket() const { return socket_; }
    LIBSSH2_CHANNEL* channel() const { return channel_; }
    LIBSSH2_CHANNEL* TakeChannel() {
        LIBSSH2_CHANNEL* channel = channel_;
        channel_ = nullptr;
        return channel;
    }
    // Whether the last poll reported input (or a hang-up) on the local socket.
    bool ready = false;
    // Received bytes the channel has not taken yet: the server's window was shut. The socket's
    // further input waits until they are gone, so this never holds more than one receive.
    std::vector<char> unwritten;
    // A write that waits fails when neither direction of the channel has moved by then.
    Clock::time_point writeDeadline;
    // The write gave up while libssh2 held half of its packet: nothing else can go out on the
    // session until that same write has finished it.
    bool packetHeld = false;
    // Bytes read from the channel that the local socket has not taken yet. The channel is not
    // read again until they are gone, so this never holds more than one read.
    std::vector<char> unsent;
    // The connection is dropped when its socket takes none of them by then.
    Clock::time_point sendDeadline;

  private:
    int socket_;
    LIBSSH2_CHANNEL* channel_;
};
