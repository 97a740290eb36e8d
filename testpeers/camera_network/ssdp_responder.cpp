/*
 * A background thread answers SSDP searches. The constructor opens the group listener and an
 * answer socket bound to the camera's address, then starts the thread; the destructor stops and
 * joins it before closing either socket. The thread polls the group socket, keeps each M-SEARCH
 * under mutex_, and may wait on the answerWhen_ gate. It then sends every answer, in order, back
 * to the searcher's source address. searches() and answered() can be read from any thread while it
 * runs.
 */
#include "testpeers/camera_network/ssdp_responder.h"

#include "testpeers/camera_network/peer_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <stdexcept>

namespace camera_network {

namespace {

// The poll time-out bounds how long the thread can take to notice stop_ while no datagram arrives.
constexpr int kPollMs = 20;
// How often the gate is checked while a search waits for answerWhen_ to become true.
constexpr int kGatePollMs = 2;

// Only the address is bound, and the port stays 0, so the system picks one; answers then carry the
// camera's address as their source. Returns -1 when the socket, the address text or the bind
// fails.
int answerSender(const std::string& address) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (fd < 0 || inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

SsdpResponder::SsdpResponder(const std::string& address, std::vector<std::string> answers,
                             std::function<bool()> answerWhen)
    : answers_(std::move(answers)), answerWhen_(std::move(answerWhen)) {
    groupSocket_ = ssdpGroupListener();
    answerSocket_ = answerSender(address);
    // A throwing constructor runs no destructor, so any socket that did open is closed here,
    // before the thread exists.
    if (groupSocket_ < 0 || answerSocket_ < 0) {
        if (groupSocket_ >= 0)
            close(groupSocket_);
        if (answerSocket_ >= 0)
            close(answerSocket_);
        throw std::runtime_error("SSDP responder cannot be set up for " + address);
    }
    // The thread starts last, once both descriptors are valid, because run() uses them at once.
    thread_ = std::thread([this] { run(); });
}

SsdpResponder::~SsdpResponder() {
    // The thread is joined before the sockets close, so run() never polls or sends on a closed
    // descriptor.
    stop_ = true;
    thread_.join();
    close(groupSocket_);
    close(answerSocket_);
}

std::vector<std::string> SsdpResponder::searches() const {
    std::lock_guard lock(mutex_);
    return searches_;
}

void SsdpResponder::run() {
    std::array<char, 2048> datagram;
    while (!stop_) {
        pollfd readable{groupSocket_, POLLIN, 0};
        if (poll(&readable, 1, kPollMs) <= 0)
            continue;
        sockaddr_in searcher{};
        socklen_t length = sizeof searcher;
        const ssize_t n = recvfrom(groupSocket_, datagram.data(), datagram.size(), 0,
                                   reinterpret_cast<sockaddr*>(&searcher), &length);
        if (n <= 0)
            continue;
        const std::string text(datagram.data(), static_cast<size_t>(n));
        // rfind at position 0 is a prefix test: only datagrams that begin with "M-SEARCH " are
        // recorded and answered.
        if (text.rfind("M-SEARCH ", 0) != 0)
            continue;  // announcements of other devices
        {
            std::lock_guard lock(mutex_);
            searches_.push_back(text);
        }
        // The gate only delays the answers: they are sent when answerWhen_ turns true, when stop_
        // is set, or after kGateLimitMs of waiting, whichever comes first.
        if (answerWhen_) {
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kGateLimitMs);
            while (!stop_ && !answerWhen_() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(kGatePollMs));
        }
        for (const std::string& answer : answers_) {
            sendto(answerSocket_, answer.data(), answer.size(), 0,
                   reinterpret_cast<const sockaddr*>(&searcher), sizeof searcher);
        }
        // The count goes up after every answer has gone to sendto. A test that sees answered()
        // rise therefore knows this search's answers were sent, even when the answer list is
        // empty.
        ++answered_;
    }
}

}  // namespace camera_network
