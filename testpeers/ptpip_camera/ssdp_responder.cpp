#include "testpeers/ptpip_camera/ssdp_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamor::ptpipsim {

SsdpResponder::SsdpResponder(std::string from, std::string answer, int repeats)
    : from_(std::move(from)), answer_(std::move(answer)), repeats_(repeats) {}

SsdpResponder::~SsdpResponder() {
    stop();
}

bool SsdpResponder::start() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // sin_addr stays zero (any address), so datagrams sent to the multicast group reach this
    // socket.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(1900);
    ip_mreq m{};
    inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
    // On a failed bind or group join the socket is closed and fd_ goes back to -1, so a later stop
    // or the destructor returns at once.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    thread_ = std::thread([this] { loop(); });
    return true;
}

void SsdpResponder::stop() {
    if (fd_ < 0)
        return;
    // loop reads this flag after every poll, so join returns within about 20 ms.
    stopping_ = true;
    thread_.join();
    ::close(fd_);
    fd_ = -1;
}

std::vector<std::string> SsdpResponder::searches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return searches_;
}

void SsdpResponder::loop() {
    // Answers leave from this camera's own address.
    int reply = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays zero, so the kernel picks one; only the source address is fixed.
    sockaddr_in own{};
    own.sin_family = AF_INET;
    inet_pton(AF_INET, from_.c_str(), &own.sin_addr);
    ::bind(reply, reinterpret_cast<sockaddr*>(&own), sizeof own);
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buf[2048];
        sockaddr_in searcher{};
        socklen_t len = sizeof searcher;
        ssize_t n =
            ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&searcher), &len);
        if (n <= 0)
            continue;
        std::string search(buf, size_t(n));
        // rfind with position 0 is a prefix test, so only datagrams that begin with M-SEARCH are
        // recorded and answered; other SSDP traffic is dropped.
        if (search.rfind("M-SEARCH", 0) != 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            searches_.push_back(search);
        }
        // Each copy goes to the address and port that recvfrom reported for the search.
        for (int i = 0; i < repeats_; ++i)
            (void)::sendto(reply, answer_.data(), answer_.size(), 0,
                           reinterpret_cast<sockaddr*>(&searcher), len);
    }
    ::close(reply);
}

// location goes into the LOCATION header as given. The text ends with the blank line that closes
// the HTTP-style header block.
std::string SsdpResponder::cameraAnswer(const std::string& location) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT: \r\nLOCATION: " + location +
           "\r\nSERVER: Linux/4.9 UPnP/1.0 Qalo Corporation QaloImagingDevice/1.0\r\n"
           "ST: urn:schemas-upnp-org:device:Basic:1\r\nUSN: uuid:1234::upnp:rootdevice\r\n\r\n";
}

}  // namespace tamor::ptpipsim
