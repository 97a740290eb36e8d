// A TCP server on 127.0.0.1 that runs one handler per accepted connection on its own thread.
// Stop closes the listener and every connection and joins all threads.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

class LoopbackTcpServer {
  public:
    // Called on the connection's thread with the connected socket; the server closes it after.
    using Handler = std::function<void(int socket)>;  // must not close the socket

    LoopbackTcpServer() = default;
    ~LoopbackTcpServer() { Stop(); }
    LoopbackTcpServer(const LoopbackTcpServer&) = delete;
    LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

    // Listens on 127.0.0.1:PORT (0 picks a free port); false with WHY filled on failure.
    bool Start(uint16_t port, Handler handler, std::string* why = nullptr);
    void Stop();
    uint16_t port() const { return port_; }

    // Handlers for the usual stand-ins: echo everything back; answer one HTTP request; accept
    // and never say anything until the peer or Stop closes the connection.
    static void Echo(int socket);
    static void HttpOk(int socket);
    static void Silent(int socket);

  private:
    struct Connection {
        int socket;  // -1 once the handler is done
        std::thread thread;
    };
    void AcceptLoop();

    int listenSocket_ = -1;
    uint16_t port_ = 0;
    Handler handler_;
    std::thread acceptThread_;
    std::mutex lock_;
    bool stopping_ = false;              // guarded by lock_
    std::list<Connection> connections_;  // guarded by lock_
};

// Sends all LENGTH bytes; false when the peer went away.
bool SendAll(int socket, const void* bytes, size_t length);
