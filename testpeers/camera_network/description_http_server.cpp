/*
 * Serves fixed documents by path over HTTP, on one thread, for the description side of a simulated
 * camera. The constructor listens and then starts run(), which polls the listener and serves each
 * accepted connection to the end before it accepts the next. serve() reads the request head,
 * records it under mutex_, may wait while held, and then answers as the Behaviour says;
 * connections it keeps open go into held_ until the destructor closes them. Tests call requests(),
 * described(), holdFrom() and releaseHeld() from other threads, so those share mutex_ with the
 * server thread.
 */
#include "testpeers/camera_network/description_http_server.h"

#include "testpeers/camera_network/peer_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace camera_network {

namespace {

// The poll period bounds how long run() takes to notice stop_ once the destructor sets it.
constexpr int kPollMs = 20;
constexpr size_t kRequestLimit = 4096;
constexpr int kRequestReadMs = 1000;

// Reads until the blank line that ends the request head, within a size and a time bound.
std::string readRequest(int connection) {
    // The loop ends at the blank line, once 4096 bytes are reached (the last 512-byte chunk may go
    // past that), after a second with nothing to read, or on close or error, so the result may be
    // a partial or empty head.
    std::string request;
    char chunk[512];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kRequestLimit) {
        pollfd readable{connection, POLLIN, 0};
        if (poll(&readable, 1, kRequestReadMs) <= 0)
            break;
        const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        request.append(chunk, static_cast<size_t>(n));
    }
    return request;
}

// True when every byte went out.
bool sendAll(int connection, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a client that has closed fail with an error instead of
        // raising SIGPIPE in the test process.
        const ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The body in chunks of one line each (hexadecimal sizes), the last chunk and no trailer. The
// chunk-size lines fall between the document's lines, never inside a tag.
std::string chunked(const std::string& body) {
    std::string out;
    char size[24];
    for (size_t at = 0; at < body.size();) {
        // Example: the body "ab\ncd" gives "3\r\nab\n\r\n", then "2\r\ncd\r\n", then the final
        // "0\r\n\r\n"; an empty body gives only the final chunk.
        const size_t lineEnd = body.find('\n', at);
        const size_t n = (lineEnd == std::string::npos ? body.size() : lineEnd + 1) - at;
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out += size + body.substr(at, n) + "\r\n";
        at += n;
    }
    return out + "0\r\n\r\n";
}

}  // namespace

DescriptionHttpServer::DescriptionHttpServer(const std::string& address, uint16_t port,
                                             std::map<std::string, std::string> documents,
                                             Behaviour behaviour)
    : documents_(std::move(documents)), behaviour_(behaviour) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // SO_REUSEADDR lets a new server bind the same port while connections of an earlier one are
    // still in TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // The destructor does not run when the constructor throws, so the listener is closed here
    // before throwing.
    if (listener_ < 0 || inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        listen(listener_, 8) != 0) {
        if (listener_ >= 0)
            close(listener_);
        throw std::runtime_error("description server cannot listen on " + address);
    }
    // The thread starts last, once the listener is ready, because run() uses it at once.
    thread_ = std::thread([this] { run(); });
}

// stop_ is set under mutex_ so that the predicate in waitWhileHeld cannot miss it between its
// check and its wait. The fds are closed only after the join, once the server thread no longer
// touches held_ or the listener.
DescriptionHttpServer::~DescriptionHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    released_.notify_all();
    thread_.join();
    for (int fd : held_)
        close(fd);
    close(listener_);
}

std::vector<std::string> DescriptionHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Only paths whose 200 answer went out in full are counted, and 404s never are, so this turns true
// once each configured path has been served; with an empty map it is true from the start.
bool DescriptionHttpServer::described() const {
    std::lock_guard lock(mutex_);
    return sentPaths_.size() == documents_.size();
}

// Example: after holdFrom(2), requests 0 and 1 are answered at once and request 2 waits; one held
// request also blocks every later connection, since serve() handles one at a time.
void DescriptionHttpServer::holdFrom(size_t index) {
    std::lock_guard lock(mutex_);
    holdFrom_ = index;
}

void DescriptionHttpServer::releaseHeld() {
    {
        std::lock_guard lock(mutex_);
        // SIZE_MAX is greater than any request index, so nothing is held.
        holdFrom_ = SIZE_MAX;
    }
    released_.notify_all();
}

// The wait ends when the server stops, when the index drops below holdFrom_, or after
// kHoldLimitMs; then the request is answered anyway.
void DescriptionHttpServer::waitWhileHeld(size_t index) {
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, std::chrono::milliseconds(kHoldLimitMs),
                       [&] { return stop_ || index < holdFrom_; });
}

// Connections that arrive while one is being served or held wait in the listen backlog of 8.
void DescriptionHttpServer::run() {
    while (!stop_) {
        pollfd incoming{listener_, POLLIN, 0};
        if (poll(&incoming, 1, kPollMs) <= 0)
            continue;
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection >= 0)
            serve(connection);
    }
}

// Serve and KeepAlive differ only in the Connection header; Silent never reaches this.
std::string DescriptionHttpServer::answerWith(const std::string& body) const {
    if (behaviour_ == Behaviour::KeepAliveChunked)
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
               "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n" +
               chunked(body);
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) +
           (behaviour_ == Behaviour::Serve ? "\r\nConnection: close\r\n\r\n"
                                           : "\r\nConnection: keep-alive\r\n\r\n") +
           body;
}

void DescriptionHttpServer::serve(int connection) {
    const std::string request = readRequest(connection);
    size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        // The index is taken under the same lock as the push, so it matches the request's position
        // in requests().
        index = requests_.size();
        requests_.push_back(request);
    }
    waitWhileHeld(index);
    // Silent still records the request and honours a hold before it keeps the connection
    // unanswered.
    if (behaviour_ == Behaviour::Silent) {
        held_.push_back(connection);
        return;
    }
    const bool keepAlive = behaviour_ != Behaviour::Serve;
    // The lookup uses the exact path, so a path with a query string or a different case gets a
    // 404.
    const auto document = documents_.find(requestPath(request));
    if (document == documents_.end()) {
        sendAll(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    } else if (sendAll(connection, answerWith(document->second))) {
        std::lock_guard lock(mutex_);
        sentPaths_.insert(document->first);
    }
    // A kept-alive connection is never read again, so a second request on it goes unanswered.
    if (keepAlive) {
        held_.push_back(connection);
        return;
    }
    shutdown(connection, SHUT_WR);
    close(connection);
}

}  // namespace camera_network
