// The socket half of the SSDP search: send, poll both sockets, keep one answer per address.
#include "ptp_ip/ssdpdiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>
#include "ptp_ip/scoped_socket.h"

namespace {

using qalo_mandek::MdLog_Error;
using qalo_mandek::MdLog_Info;

constexpr const char* kSsdpGroup = "239.255.255.250";
constexpr uint16_t kSsdpPort = 1900;
constexpr int kPollsPerSecond = 100;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

bool setReceiveTimeout(int fd) {
    const timeval limit{0, 100};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

void makeNonBlocking(int fd) {
    int on = 1;
    ioctl(fd, FIONBIO, &on);  // a blocking socket still works with the receive time-out
}

}  // namespace

ssdpdiscovery::ssdpdiscovery(uint32_t logMask) : log_(0, logMask) {}

ssdpdiscovery::~ssdpdiscovery() = default;

const ssdpdevice* ssdpdiscovery::getat(uint32_t index) const {
    return index < devices_.size() ? devices_[index].get() : nullptr;
}

bool ssdpdiscovery::isListed(uint32_t ip) const {
    for (const auto& device : devices_) {
        if (device->getip() == ip)
            return true;
    }
    return false;
}

int ssdpdiscovery::broadcastmsearch(uint8_t mx) {
    log_.OutputMdLogFile(MdLog_Info, "ssdp: broadcast M-SEARCH.");
    ScopedSocket fd(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (fd.get() < 0) {
        log_.OutputMdLogFile(MdLog_Error, "ssdp: broadcast soc error [&d]");
        return -1;
    }
    const int on = 1;
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kSsdpPort);
    inet_pton(AF_INET, kSsdpGroup, &group.sin_addr);
    const std::string text = msearchText(mx);
    if (setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        sendto(fd.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&group),
               sizeof group) != static_cast<ssize_t>(text.size())) {
        return -1;
    }
    return fd.release();
}

int ssdpdiscovery::openGroupSocket() {
    ScopedSocket fd(socket(AF_INET, SOCK_DGRAM, 0));
    if (fd.get() < 0) {
        log_.OutputMdLogFile(MdLog_Error, "ssdp: SSDP receive socket creation error.");
        return -1;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;  // the system's choice, not 1900: only answers addressed to us arrive
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        log_.OutputMdLogFile(MdLog_Error, "ssdp: SSDP recieve socket bind error.");
        return -1;
    }
    ip_mreq membership{};
    inet_pton(AF_INET, kSsdpGroup, &membership.imr_multiaddr);
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        log_.OutputMdLogFile(MdLog_Error, "ssdp: SSDP receive socket setsockopt group error.");
        return -1;
    }
    return fd.release();
}

int32_t ssdpdiscovery::discover(uint8_t seconds) {
    ScopedSocket searchSocket(broadcastmsearch(seconds));
    if (searchSocket.get() < 0) {
        log_.OutputMdLogFile(MdLog_Error, "ssdp: Cannot broadcast M-SEARCH.");
        return -1;
    }
    ScopedSocket groupSocket(openGroupSocket());
    if (groupSocket.get() < 0)
        return -1;
    makeNonBlocking(searchSocket.get());
    makeNonBlocking(groupSocket.get());
    if (!setReceiveTimeout(searchSocket.get())) {
        log_.OutputMdLogFile(MdLog_Error, "ssdp: SSDP unicast socket setsockopt timeout error.");
        return -1;
    }
    if (!setReceiveTimeout(groupSocket.get())) {
        log_.OutputMdLogFile(MdLog_Error, "ssdp: SSDP multicast socket setsockopt timeout error.");
        return -1;
    }
    const int polls = seconds * kPollsPerSecond;
    for (int i = 0; i < polls; ++i) {
        std::this_thread::sleep_for(kPollInterval);
        pollOnce(searchSocket.get(), groupSocket.get());
    }
    // Closed in reverse order of creation: the group socket first, then the search socket.
    return 0;
}

void ssdpdiscovery::pollOnce(int searchSocket, int groupSocket) {
    // One byte beyond the datagram capacity keeps the text terminated whatever arrives.
    std::array<char, kDatagramCapacity + 1> datagram{};
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    bool unicast = true;
    ssize_t count = recvfrom(searchSocket, datagram.data(), kDatagramCapacity, 0,
                             reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (count <= 0) {
        unicast = false;
        sourceLength = sizeof source;
        count = recvfrom(groupSocket, datagram.data(), kDatagramCapacity, 0,
                         reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (count <= 0)
            return;
    }
    log_.OutputMdLogFile(MdLog_Info, unicast ? "ssdp: Catch Unicasted NOTIFICATION "
                                             : "ssdp: Catch Multicasted NOTIFICATION.");
    const auto* ip = reinterpret_cast<const uint8_t*>(&source.sin_addr.s_addr);
    log_.OutputMdLogFile(MdLog_Info, "IP=%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    const uint32_t address = source.sin_addr.s_addr;
    if (isListed(address))
        return;
    auto answer = parse(std::string_view(datagram.data(), static_cast<size_t>(count)));
    if (!answer)
        return;
    devices_.push_back(
        std::make_unique<ssdpdevice>(address, std::move(answer->url), std::move(answer->server)));
}
