/*
 * Holds socket helpers shared by the simulated peers: joining the SSDP multicast group, and taking
 * the target out of an HTTP request line.
 */
#include "testpeers/camera_network/peer_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace camera_network {

namespace {

constexpr uint16_t kSsdpPort = 1900;
constexpr const char* kSsdpGroup = "239.255.255.250";

}  // namespace

int ssdpGroupListener() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kSsdpPort);
    ip_mreq membership{};
    inet_pton(AF_INET, kSsdpGroup, &membership.imr_multiaddr);
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// "GET /dd.xml HTTP/1.1" gives "/dd.xml". With no space the result is empty; with only one space
// it is the rest of the text.
std::string requestPath(const std::string& request) {
    const size_t start = request.find(' ');
    if (start == std::string::npos)
        return {};
    const size_t end = request.find(' ', start + 1);
    return request.substr(start + 1, end == std::string::npos ? end : end - start - 1);
}

}  // namespace camera_network
