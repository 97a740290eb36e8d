/*
 * Fetches a camera's dd.xml and DigitalImagingDesc.xml over plain HTTP and reads either its whole
 * identity or only its MAC address from them. Each document gets its own TCP connection with
 * bounded connect and read times and one GET, and is closed before the next connection opens. The
 * answers are kept, headers included, in 2048-byte stack buffers, and the tag readers of
 * PtpIpDescription search only within the received length.
 */
#include "ptp_ip/PtpIpDescriptionFetch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "adaptor_common/MdError.h"
#include "ptp_ip/PtpIpDescription.h"
#include "ptp_ip/PtpIpSocket.h"

namespace ptpip {

namespace {

constexpr int kConnectMs = 3000;
constexpr int kReadMs = 3000;
constexpr size_t kAnswerSize = 2048;
// Ten reads, each after a 10 ms pause. With the 3 s read time-out, a silent server can hold one
// GET for about 30 s.
constexpr int kReadTries = 10;

// Both connections alike: keep-alive, a 3 s read time-out, a connect bounded to 3 s.
int socketConnection(uint32_t address, uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setReceiveTimeout(s, kReadMs);
    setSendTimeout(s, kReadMs);
    if (connectBounded(s, address, port, kConnectMs, nullptr) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// One GET; the answer (headers and body) is cut at the buffer's size. Returns the bytes read.
size_t receivehttpget(int s, const char* path, uint32_t address, uint16_t port, char* answer) {
    char dotted[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    char request[1024];
    int n = std::snprintf(request, sizeof request,
                          "GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: keep-alive\r\nAccept: "
                          "text/html,application/xhtml+xml\r\n\r\n",
                          path, dotted, int(port));
    if (::send(s, request, size_t(n), MSG_NOSIGNAL) == 0)
        return 0;
    std::memset(answer, 0, kAnswerSize);
    size_t got = 0;
    // The loop stops on the peer's close, a full buffer or the tenth try. A read that fails or
    // times out only uses up a try, so a partial answer is kept.
    for (int i = 0; i < kReadTries && got < kAnswerSize; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ssize_t r = ::recv(s, answer + got, kAnswerSize - got, 0);
        if (r == 0)
            break;
        if (r > 0)
            got += size_t(r);
    }
    return got;
}

// Both documents, each cut at 2048 bytes; false when a connection fails.
bool fetchBoth(uint32_t address, const char* url, char* dd, size_t& ddLength, char* imaging,
               size_t& imagingLength) {
    const uint16_t port = descriptionPort(url);
    int s = socketConnection(address, port);
    if (s < 0)
        return false;
    ddLength = receivehttpget(s, "/dd.xml", address, port, dd);
    ::close(s);
    s = socketConnection(address, port);
    if (s < 0)
        return false;
    imagingLength = receivehttpget(s, "/DigitalImagingDesc.xml", address, port, imaging);
    ::close(s);
    return true;
}

}  // namespace

uint16_t descriptionPort(const char* url) {
    return url && std::strstr(url, ":80/dd.xml") ? 80 : 64321;
}

int getPTPIPdeviceinfofromip(uint32_t address, const char* url, char* name, size_t nameSize,
                             uint8_t* mac, size_t macSize, char* model, size_t modelSize,
                             char* uuid, size_t uuidSize, char* pairing, size_t pairingSize,
                             uint32_t* sshSupport) {
    if (!name || !mac || !model || !uuid || !pairing || !sshSupport || !nameSize || !modelSize ||
        !uuidSize || !pairingSize)
        return 0;
    // Outputs are cleared first, so a failed fetch leaves them all empty, while a failing parse
    // step leaves the fields written before it.
    std::memset(name, 0, nameSize);
    std::memset(mac, 0, macSize);
    std::memset(model, 0, modelSize);
    std::memset(uuid, 0, uuidSize);
    std::memset(pairing, 0, pairingSize);
    *sshSupport = 0;
    char dd[kAnswerSize], imaging[kAnswerSize];
    size_t ddLength = 0, imagingLength = 0;
    if (!fetchBoth(address, url, dd, ddLength, imaging, imagingLength))
        return 0;
    // An empty answer to either GET is treated as no camera.
    if (ddLength == 0 || imagingLength == 0)
        return 0;
    const std::string_view ddText(dd, ddLength), imagingText(imaging, imagingLength);
    if (!getfriendlyname(ddText, name, nameSize))
        return 0;
    if (!getUUID(ddText, uuid, uuidSize))
        return 0;
    if (!getmodelname(imagingText, model, modelSize))
        return 0;
    // Name, UUID, model and MAC are required. Pairing and SSH support have defaults and cannot
    // fail.
    if (!getMACaddressfromdid(imagingText, ddText, mac, macSize))
        return 0;
    getpairingnecessity(imagingText, pairing, pairingSize);
    *sshSupport = getsshsupport(imagingText);
    return 1;
}

int getPTPIPDeviceMacAddressFromIP(uint32_t address, uint8_t* mac, size_t macSize,
                                   const char* url) {
    if (!mac)
        return qalo_mandek::MdError_MacAddressUnreadable;
    std::memset(mac, 0, macSize);
    char dd[kAnswerSize], imaging[kAnswerSize];
    size_t ddLength = 0, imagingLength = 0;
    // Unlike the full read, an empty dd.xml is accepted here, because X_MacAddress alone can
    // supply the address.
    if (!fetchBoth(address, url, dd, ddLength, imaging, imagingLength) || imagingLength == 0)
        return qalo_mandek::MdError_DescriptionUnreachable;
    if (!getMACaddressfromdid(std::string_view(imaging, imagingLength),
                              std::string_view(dd, ddLength), mac, macSize))
        return qalo_mandek::MdError_MacAddressUnreadable;
    return 0;
}

}  // namespace ptpip
