/*
 * Simulates a crowd of cameras with two threads that share only atomics. play() answers each
 * M-SEARCH on the SSDP group with one datagram per answer, spaced by answersPerSecond and sent
 * from that answer's own loopback address. serve() owns every description connection: one listener
 * bound to all addresses on port 64321 accepts them, and the local address of each connection
 * tells which answer it is for. step() reads each connection without blocking, schedules its
 * answer by the answer's FloodServer kind and sends it once it is due. A second listener on port
 * 80 is never accepted from. The destructor stops both threads before it closes any socket.
 */
#include "testpeers/camera_network/flood_network.h"

#include "testpeers/camera_network/peer_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace camera_network {

namespace {

// Each thread notices stop_ within about one poll period.
constexpr int kPollMs = 20;
constexpr uint16_t kDescriptionPort = 64321;
constexpr uint16_t kNeverAcceptingPort = 80;
constexpr size_t kRequestLimit = 4096;
// The large backlog keeps a burst of connects from being refused before acceptSome() takes them;
// the kernel may cap it lower.
constexpr int kListenBacklog = 4096;
// Connections taken per round of the serving loop: a client that reconnects faster than they can
// be taken must not keep the loop from reading and answering the ones it holds.
constexpr int kAcceptsPerRound = 32;
constexpr size_t kAddressesPerBlock = 250;  // last octets 1-250 of each 127.x.y block

int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);  // real time, whatever a test does to the monotonic clock
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Skips -1, so it can be given sockets that were never opened.
void closeAll(std::initializer_list<int> fds) {
    for (int fd : fds) {
        if (fd >= 0)
            close(fd);
    }
}

// The zeroed address is INADDR_ANY, so one socket takes connections to every 127.x.y.z address.
// Non-blocking lets the accept loop end when the queue is empty. On failure it closes what it
// opened and returns -1.
int listenOn(uint16_t port, int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        listen(fd, backlog) != 0) {
        closeAll({fd});
        return -1;
    }
    return fd;
}

// Sends `text` to `to` from the local address `from`, whatever address the socket has.
void sendFrom(int fd, uint32_t from, const sockaddr_in& to, const std::string& text) {
    // The IP_PKTINFO message sets ipi_spec_dst as the source address of the datagram, so the
    // unbound send socket can answer as any answer's address. The sendmsg result is not checked.
    iovec data{const_cast<char*>(text.data()), text.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = from;
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    sendmsg(fd, &message, 0);
}

// One bit for each of the two description documents; 0 for any other path.
uint8_t documentBit(const std::string& path) {
    // The bits OR together into documentsSent_; both documents give 3, which is kBothDocuments.
    return path == "/dd.xml" ? 1 : path == "/DigitalImagingDesc.xml" ? 2 : 0;
}

}  // namespace

// answerAtMs is INT64_MAX while no answer is scheduled; answered stops an OpenEnded connection
// from being answered twice.
struct FloodNetwork::Connection {
    int fd = -1;
    size_t answer = SIZE_MAX;  // SIZE_MAX: an address no answer came from
    std::string request;
    int64_t answerAtMs = INT64_MAX;
    bool answered = false;
};

std::string FloodNetwork::addressOf(size_t index) {
    const size_t block = index / kAddressesPerBlock;
    return "127." + std::to_string(100 + block / 256) + "." + std::to_string(block % 256) + "." +
           std::to_string(1 + index % kAddressesPerBlock);
}

// The MAC takes the low 24 bits of the index, so 300 gives 02:00:00:00:01:2c. The uuid ends in the
// index as 12 hex digits, so 300 ends in 00000000012c.
CameraIdentity FloodNetwork::identityOf(size_t index, const FloodAnswer& answer) {
    CameraIdentity id;
    id.address = addressOf(index);
    id.httpPort =
        answer.server == FloodServer::NeverAccepting ? kNeverAcceptingPort : kDescriptionPort;
    id.friendlyName = answer.name.empty() ? "Flood " + std::to_string(index) : answer.name;
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", unsigned(index >> 16 & 0xFF),
                  unsigned(index >> 8 & 0xFF), unsigned(index & 0xFF));
    id.macAddress = mac;
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "4a5b6c7d-0000-1000-8000-%012zx", index);
    id.uuid = uuid;
    return id;
}

// documentsSent_ is declared after answers_, so answers_.size() is already valid here; every entry
// starts at 0.
FloodNetwork::FloodNetwork(std::vector<FloodAnswer> answers, double answersPerSecond, int slowMs)
    : answers_(std::move(answers)),
      answersPerSecond_(answersPerSecond),
      slowMs_(slowMs),
      documentsSent_(answers_.size()) {
    for (size_t i = 0; i < answers_.size(); ++i)
        addresses_.push_back(inet_addr(addressOf(i).c_str()));
    groupSocket_ = ssdpGroupListener();
    sendSocket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    listener_ = listenOn(kDescriptionPort, kListenBacklog);
    refuser_ = listenOn(kNeverAcceptingPort, 0);
    if (groupSocket_ < 0 || sendSocket_ < 0 || listener_ < 0 || refuser_ < 0) {
        closeAll({groupSocket_, sendSocket_, listener_, refuser_});
        // The destructor does not run after a throw, so the sockets are closed here, before any
        // thread has started.
        throw std::runtime_error("flood network cannot be set up (run it in a network namespace)");
    }
    // The threads start only once every socket is valid.
    player_ = std::thread([this] { play(); });
    server_ = std::thread([this] { serve(); });
}

// connections_ is used only by the server thread, so it is read only after that thread is joined.
FloodNetwork::~FloodNetwork() {
    stop_ = true;
    player_.join();
    server_.join();
    for (const Connection& connection : connections_)
        close(connection.fd);
    closeAll({groupSocket_, sendSocket_, listener_, refuser_});
}

// Each M-SEARCH replays every answer from index 0. A search that arrives during a replay waits on
// the socket until the replay ends.
void FloodNetwork::play() {
    std::vector<std::string> texts;
    for (size_t i = 0; i < answers_.size(); ++i)
        texts.push_back(ssdpAnswerText(identityOf(i, answers_[i])));
    char datagram[2048];
    while (!stop_) {
        pollfd readable{groupSocket_, POLLIN, 0};
        if (poll(&readable, 1, kPollMs) <= 0)
            continue;
        sockaddr_in searcher{};
        socklen_t length = sizeof searcher;
        const ssize_t n = recvfrom(groupSocket_, datagram, sizeof datagram, 0,
                                   reinterpret_cast<sockaddr*>(&searcher), &length);
        // Only datagrams that begin with "M-SEARCH " start a replay.
        if (n <= 0 || std::string(datagram, size_t(n)).rfind("M-SEARCH ", 0) != 0)
            continue;
        const int64_t start = nowMs();
        for (size_t i = 0; i < texts.size() && !stop_; ++i) {
            // Due times count from one start, so lateness does not add up. At 200 per second,
            // answer 10 is due 50 ms after start.
            const int64_t due = start + int64_t(double(i) * 1000.0 / answersPerSecond_);
            while (!stop_ && nowMs() < due)
                std::this_thread::sleep_for(std::chrono::milliseconds(
                    std::min<int64_t>(kPollMs, std::max<int64_t>(due - nowMs(), 1))));
            sendFrom(sendSocket_, addresses_[i], searcher, texts[i]);
            // played_ counts each send attempt, whether or not the datagram went out.
            ++played_;
        }
    }
}

void FloodNetwork::acceptSome() {
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ++accepted_;
        Connection connection;
        connection.fd = fd;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            const auto at = std::find(addresses_.begin(), addresses_.end(), local.sin_addr.s_addr);
            if (at != addresses_.end())
                connection.answer = size_t(at - addresses_.begin());
        }
        connections_.push_back(std::move(connection));
        notePeakOpen();
    }
}

// Connections the client still holds open: on loopback a client's close has reached this end
// before its next connection can be accepted, so none that it gave up is counted.
void FloodNetwork::notePeakOpen() {
    // The poll has a 0 timeout and runs over every held connection once per accepted one. Only the
    // serve thread writes peakOpen_, so the load-then-store does not lose an update.
    std::vector<pollfd> held;
    for (const Connection& connection : connections_)
        held.push_back({connection.fd, POLLRDHUP, 0});
    poll(held.data(), held.size(), 0);
    const size_t open = size_t(std::count_if(held.begin(), held.end(), [](const pollfd& p) {
        return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
    }));
    peakOpen_ = std::max(peakOpen_.load(), open);
}

// Callers ensure connection.answer is a valid index, because only a connection with an answer ever
// has a due time. An OpenEnded body has no length, so only the connection's end marks where it
// stops.
std::string FloodNetwork::answerFor(const Connection& connection) const {
    const CameraIdentity id = identityOf(connection.answer, answers_[connection.answer]);
    const uint8_t document = documentBit(requestPath(connection.request));
    if (document == 0)
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string body = document == 1 ? deviceDescriptionXml(id) : imagingDescriptionXml(id);
    if (answers_[connection.answer].server == FloodServer::OpenEnded)
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: keep-alive\r\n\r\n" + body;
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Reads what the client sent and answers when it is time; false once the connection is done.
bool FloodNetwork::step(Connection& connection, int64_t now) {
    // Reads until the socket would block. Data beyond 4096 bytes is dropped, though the chunk that
    // crosses the limit is kept whole.
    char chunk[1024];
    for (;;) {
        const ssize_t n = recv(connection.fd, chunk, sizeof chunk, 0);
        if (n == 0)
            return false;  // the client closed
        if (n < 0)
            break;
        if (connection.request.size() < kRequestLimit)
            connection.request.append(chunk, size_t(n));
    }
    const bool whole = connection.request.find("\r\n\r\n") != std::string::npos;
    // The answer is scheduled once, after a whole head has arrived. Silent and NeverAccepting
    // leave it unscheduled, so those connections stay until the client closes.
    if (whole && !connection.answered && connection.answerAtMs == INT64_MAX &&
        connection.answer != SIZE_MAX) {
        const FloodServer server = answers_[connection.answer].server;
        if (server == FloodServer::Healthy || server == FloodServer::OpenEnded)
            connection.answerAtMs = now;
        else if (server == FloodServer::Slow)
            connection.answerAtMs = now + slowMs_;
    }
    if (connection.answerAtMs > now)
        return true;
    const std::string answer = answerFor(connection);
    // A document counts only if one send took the whole answer; a partial send is not retried.
    if (send(connection.fd, answer.data(), answer.size(), MSG_NOSIGNAL) == ssize_t(answer.size()))
        documentsSent_[connection.answer].fetch_or(documentBit(requestPath(connection.request)));
    // After its answer an OpenEnded connection is never scheduled again, so later requests on it
    // go unanswered.
    if (answers_[connection.answer].server == FloodServer::OpenEnded) {
        connection.answered = true;
        connection.answerAtMs = INT64_MAX;
        return true;  // until the client closes
    }
    // Returning false makes serve() close the fd after this shutdown of the write side.
    shutdown(connection.fd, SHUT_WR);
    return false;
}

// Each round polls the listener at index 0 and connection i at index i+1. The wait is cut short by
// the earliest due answer, with the poll period as the most.
void FloodNetwork::serve() {
    std::vector<pollfd> watched;
    while (!stop_) {
        int64_t now = nowMs();
        int64_t wake = now + kPollMs;
        watched.assign(1, pollfd{listener_, POLLIN, 0});
        for (const Connection& connection : connections_) {
            watched.push_back({connection.fd, POLLIN, 0});
            wake = std::min(wake, connection.answerAtMs);
        }
        poll(watched.data(), watched.size(), int(std::max<int64_t>(wake - now, 0)));
        now = nowMs();
        std::vector<Connection> kept;
        for (size_t i = 0; i < connections_.size(); ++i) {
            Connection& connection = connections_[i];
            // POLLHUP and POLLERR show up in revents even unasked, so a closed client is stepped
            // and recv returns 0.
            const bool due = watched[i + 1].revents != 0 || connection.answerAtMs <= now;
            if (!due || step(connection, now))
                kept.push_back(std::move(connection));
            else
                close(connection.fd);
        }
        connections_ = std::move(kept);
        // Accepting after the loop keeps watched aligned with connections_ while the loop runs.
        if (watched[0].revents != 0)
            acceptSome();
    }
}

}  // namespace camera_network
