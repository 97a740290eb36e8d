/*
 * Runs a small TCP server on the loopback address for tests. Start binds and listens, records the
 * real port, then runs AcceptLoop on its own thread. AcceptLoop gives each accepted socket a
 * Connection in connections_ and a thread that runs the handler, then closes the socket under
 * lock_. Stop sets stopping_ and shuts down the open sockets under lock_, so handlers blocked in
 * recv return. It then joins the accept thread and every connection thread. Echo, HttpOk and
 * Silent are ready-made handlers; SendAll is their write helper.
 */
#include "testpeers/sshd_fixture/LoopbackTcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

bool SendAll(int socket, const void* bytes, size_t length) {
    const char* next = static_cast<const char*>(bytes);
    while (length > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE.
        ssize_t sent = send(socket, next, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte send is also counted as failure, so the loop cannot spin without progress.
        if (sent <= 0) {
            return false;
        }
        next += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool LoopbackTcpServer::Start(uint16_t port, Handler handler, std::string* why) {
    listenSocket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listenSocket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenSocket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listenSocket_, 64) != 0) {
        if (why) {
            *why = "cannot listen on port " + std::to_string(port) + ": " + strerror(errno);
        }
        close(listenSocket_);
        listenSocket_ = -1;
        return false;
    }
    socklen_t size = sizeof(address);
    // With port 0 the kernel chooses the port; getsockname reads it back so port() reports the
    // real one.
    getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    handler_ = std::move(handler);
    // Reset so that a server stopped earlier can be started again.
    stopping_ = false;
    acceptThread_ = std::thread(&LoopbackTcpServer::AcceptLoop, this);
    return true;
}

void LoopbackTcpServer::AcceptLoop() {
    for (;;) {
        pollfd watched{listenSocket_, POLLIN, 0};
        // The 100 ms timeout caps how long Stop waits for this thread to notice stopping_.
        poll(&watched, 1, 100);
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) {
            return;
        }
        if ((watched.revents & POLLIN) == 0) {
            continue;
        }
        int accepted = accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            continue;
        }
        // std::list never moves its elements, so the reference captured by the thread stays valid
        // while later connections are added. The thread is created under lock_, so its closing
        // step waits until this entry is fully set up.
        connections_.push_back({accepted, {}});
        Connection& connection = connections_.back();
        connection.thread = std::thread([this, &connection] {
            handler_(connection.socket);
            // Closed here, under the lock, so Stop never shuts a descriptor number reused since.
            std::lock_guard<std::mutex> hold(lock_);
            close(connection.socket);
            connection.socket = -1;
        });
    }
}

void LoopbackTcpServer::Stop() {
    if (listenSocket_ < 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        for (Connection& connection : connections_) {
            if (connection.socket >= 0) {
                // shutdown ends the connection without freeing the descriptor number, so handler
                // threads are unblocked but the thread still owns the close.
                shutdown(connection.socket, SHUT_RDWR);
            }
        }
    }
    // Joined only after the lock is released, because the accept thread takes lock_ on each pass.
    acceptThread_.join();
    for (Connection& connection : connections_) {
        connection.thread.join();
    }
    connections_.clear();
    close(listenSocket_);
    listenSocket_ = -1;
}

void LoopbackTcpServer::Echo(int socket) {
    char buffer[65536];
    for (;;) {
        ssize_t received = recv(socket, buffer, sizeof(buffer), 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        // A zero return means the peer closed its side. That, an error other than EINTR, or a
        // failed send ends the handler.
        if (received <= 0 || !SendAll(socket, buffer, static_cast<size_t>(received))) {
            return;
        }
    }
}

void LoopbackTcpServer::HttpOk(int socket) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line ending the headers, or stops once 64 KiB have arrived. A request
    // body is never read.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t received = recv(socket, buffer, sizeof(buffer), 0);
        if (received <= 0) {
            return;
        }
        request.append(buffer, static_cast<size_t>(received));
    }
    static const char kAnswer[] =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: "
        "close\r\n\r\nok";
    // sizeof minus one leaves the string's terminating NUL off the wire.
    SendAll(socket, kAnswer, sizeof(kAnswer) - 1);
    // Half-closing sends end-of-stream, so the client sees the body end to match Connection:
    // close.
    shutdown(socket, SHUT_WR);
}

// Drains and throws away input until recv returns 0 or an error, which comes from the peer closing
// or Stop's shutdown.
void LoopbackTcpServer::Silent(int socket) {
    char buffer[256];
    while (recv(socket, buffer, sizeof(buffer), 0) > 0) {
    }
}
