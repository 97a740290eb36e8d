/*
 * Plays a Script as a PTP/IP camera on a loopback TCP port. The constructor opens the listening
 * socket once. Each round is a begin, which starts a thread running serve, then an end, which
 * stops and joins that thread. serve polls the listener and both connections: acceptOne sorts new
 * sockets into command_ and event_, readFrom cuts the received bytes into whole packets, and
 * handle decides from each packet's type whether play sends the next step.
 */
#include "fuzz/ptpip/scripted_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace ptpipfuzz {

namespace {

const uint8_t kInitCommandAck[] = {40, 0, 0, 0, 2, 0, 0, 0, 1,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0,  0, 0, 0, 0, 0, 0, 0, 'Q', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
const uint8_t kInitEventAck[] = {8, 0, 0, 0, 4, 0, 0, 0};
const uint8_t kProbeResponse[] = {8, 0, 0, 0, 14, 0, 0, 0};

// The client's own packets are small, except a data phase it sends; none is near this.
constexpr uint32_t kLargestClientPacket = 1 << 20;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Marks the descriptor -1 after closing, so a second call does nothing and poll skips the slot,
// since poll ignores negative descriptors.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

// Binding to loopback with port zero lets the kernel choose a free port, which getsockname reads
// back into port_.
ScriptedCamera::ScriptedCamera() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listenFd_, 4);
    socklen_t len = sizeof sa;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
}

ScriptedCamera::~ScriptedCamera() {
    closeFd(listenFd_);
}

// The round state is set before the thread starts, because serve reads it from its first poll.
// Assigning over a joinable thread_ ends the program, so end must come between rounds.
void ScriptedCamera::begin(Script script) {
    script_ = std::move(script);
    next_ = 0;
    awaitingEndData_ = false;
    roundOver_ = false;
    thread_ = std::thread([this] { serve(); });
}

// The join comes before the sockets are closed and pending is cleared, because the thread uses
// them until it returns. Clearing pending keeps a half-received packet out of the next round.
void ScriptedCamera::end() {
    roundOver_ = true;
    thread_.join();
    closeFd(command_.fd);
    closeFd(event_.fd);
    command_.pending.clear();
    event_.pending.clear();
}

// MSG_NOSIGNAL turns a send to a closed client into an error instead of SIGPIPE; an empty step
// record sends nothing.
void ScriptedCamera::write(int fd, const std::vector<uint8_t>& bytes) {
    if (fd >= 0 && !bytes.empty())
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// After the last step, every further request shuts down the sending side again, so the client
// reads end of stream.
void ScriptedCamera::play() {
    if (next_ >= script_.steps.size()) {
        if (command_.fd >= 0)
            ::shutdown(command_.fd, SHUT_WR);
        return;
    }
    const Step& step = script_.steps[next_++];
    write(event_.fd, step.event);
    write(command_.fd, step.command);
}

// readFrom passes only whole packets of at least 8 bytes, so offset 4 is in range; offset 8 needs
// the length check.
void ScriptedCamera::handle(const uint8_t* packet, uint32_t length, bool command) {
    const uint32_t type = le32(packet + 4);
    if (command) {
        if (type == 1) {
            if (script_.initCommandAck)
                write(command_.fd, {kInitCommandAck, kInitCommandAck + sizeof kInitCommandAck});
            play();
        } else if (type == 6 && length >= 12) {
            // Data-phase flag 2: the answer follows the client's End Data.
            awaitingEndData_ = le32(packet + 8) == 2;
            if (!awaitingEndData_)
                play();
        } else if (type == 12 && awaitingEndData_) {
            awaitingEndData_ = false;
            play();
        }
        return;
    }
    if (type == 3) {
        if (script_.initEventAck)
            write(event_.fd, {kInitEventAck, kInitEventAck + sizeof kInitEventAck});
        play();
    } else if (type == 13 && script_.answerProbes) {
        write(event_.fd, {kProbeResponse, kProbeResponse + sizeof kProbeResponse});
    }
}

// A zero recv means the client closed the connection, and a negative one is ignored. Whole packets
// are handled from the front of pending, and a trailing partial packet waits: with 20 bytes
// pending and a first length of 12, one packet is handled and 8 bytes are kept.
void ScriptedCamera::readFrom(Connection& c, bool command) {
    uint8_t buffer[16384];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) {
        closeFd(c.fd);
        return;
    }
    if (n < 0)
        return;
    c.pending.insert(c.pending.end(), buffer, buffer + n);
    size_t at = 0;
    while (c.pending.size() - at >= 8) {
        const uint32_t length = le32(c.pending.data() + at);
        if (length < 8 || length > kLargestClientPacket) {
            closeFd(c.fd);  // not the client's: nothing sensible can follow
            return;
        }
        if (c.pending.size() - at < length)
            break;
        handle(c.pending.data() + at, length, command);
        at += length;
    }
    c.pending.erase(c.pending.begin(), c.pending.begin() + at);
}

// A third connection in a round is closed. The next_ == 0 test keeps a connection accepted after
// step 0 from becoming the command connection.
void ScriptedCamera::acceptOne() {
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0)
        return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client that stops reading must not hold the camera in a send.
    timeval limit{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // The client connects its command connection first, its event connection after the Ack.
    if (command_.fd < 0 && next_ == 0)
        command_.fd = fd;
    else if (event_.fd < 0)
        event_.fd = fd;
    else
        ::close(fd);
}

// The one-millisecond poll timeout bounds how long end waits for the loop to see roundOver_.
void ScriptedCamera::serve() {
    while (!roundOver_) {
        pollfd p[3] = {{listenFd_, POLLIN, 0}, {command_.fd, POLLIN, 0}, {event_.fd, POLLIN, 0}};
        if (::poll(p, 3, 1) <= 0)
            continue;
        if (p[0].revents & POLLIN)
            acceptOne();
        if (command_.fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)))
            readFrom(command_, true);
        if (event_.fd >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR)))
            readFrom(event_, false);
    }
}

}  // namespace ptpipfuzz
