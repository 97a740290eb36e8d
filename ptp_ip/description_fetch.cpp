/*
 * Fetches a camera's device and imaging description documents over HTTP on a blocking socket and
 * extracts its identity or MAC address from them. socketConnection bounds the connect with a
 * non-blocking connect and poll, then hands back a blocking socket with SO_RCVTIMEO set.
 * receivehttpget then sends one GET and reads in up to ten paced tries until the answer is whole.
 * Every wait is shortened by the optional deadline on descriptionClockMs, and the optional stop
 * callback is asked before each connection and each read. formatDotted, descriptionPath and
 * formatDescriptionRequest are also used by the turn-based fetcher.
 */
#include "ptp_ip/description_fetch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <thread>

#include "adaptor_common/MdError.h"
#include "ptp_ip/camera_description.h"
#include "ptp_ip/http_answer_end.h"
#include "ptp_ip/scoped_socket.h"

namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kCameraHttpPort = 64321;
constexpr const char* kDeviceDescriptionPath = "/dd.xml";
constexpr const char* kImagingDescriptionPath = "/DigitalImagingDesc.xml";

// A zero receive time-out would mean none at all: every limit is at least a millisecond.
std::chrono::milliseconds bounded(std::chrono::milliseconds limit) {
    return std::max(limit, std::chrono::milliseconds(1));
}

timeval toTimeval(std::chrono::milliseconds limit) {
    // Splits milliseconds into seconds and microseconds, e.g. 2500 ms becomes {2, 500000}.
    return timeval{static_cast<time_t>(limit.count() / 1000),
                   static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
}

bool setBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    // Only O_NONBLOCK changes; the other file status flags are written back as read.
    return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// What is left of `limit` before the deadline; zero or less when the deadline has passed.
std::chrono::milliseconds withinDeadline(std::chrono::milliseconds limit,
                                         const DescriptionFetchLimits& limits) {
    if (limits.deadlineMs == 0)
        return limit;
    // With a deadline at 10000 ms, a clock at 9200 ms and a limit of 3000 ms, the result is 800
    // ms; a deadline already passed gives zero or a negative value, which callers treat as no time
    // left.
    return std::min(limit, std::chrono::milliseconds(limits.deadlineMs - descriptionClockMs()));
}

// A connect in progress counts as made once the socket turns writable within the limit.
bool connectWithin(int fd, const sockaddr_in& address, std::chrono::milliseconds limit) {
    // The socket is non-blocking here, so connect usually returns EINPROGRESS instead of waiting.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd writable{fd, POLLOUT, 0};
    // Any reported event within the limit counts as connected; a time-out (0) or a poll error (-1)
    // does not.
    return poll(&writable, 1, static_cast<int>(limit.count())) > 0;
}

bool stopped(const DescriptionFetchLimits& limits) {
    // An empty std::function is never called, so no callback means never stopped.
    return limits.stopAsked && limits.stopAsked();
}

// One connection and one GET; the socket is closed afterwards. -1 when it cannot connect.
int fetchDocument(uint32_t ip, uint16_t port, const char* path,
                  const DescriptionFetchLimits& limits, HttpAnswer& answer) {
    if (stopped(limits))
        return -1;
    // ScopedSocket closes the descriptor when the function returns, after the whole exchange.
    ScopedSocket fd(socketConnection(ip, port, limits));
    if (fd.get() < 0)
        return -1;
    // Sixteen bytes fit the longest dotted address, 15 characters plus the terminator.
    char host[16];
    formatDotted(ip, host);
    // The byte count is returned as is, so an exchange that sent nothing returns 0, not -1.
    return receivehttpget(fd.get(), path, host, port, answer, limits);
}

}  // namespace

void formatDotted(uint32_t ip, char (&text)[16]) {
    // The address is in network byte order, so memory order is the dotted order: the bytes C0 A8
    // 00 01 print as 192.168.0.1.
    const auto* b = reinterpret_cast<const uint8_t*>(&ip);
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

const char* descriptionPath(uint32_t document) {
    // Any nonzero document number selects the imaging document.
    return document == 0 ? kDeviceDescriptionPath : kImagingDescriptionPath;
}

int formatDescriptionRequest(char (&request)[1024], const char* path, const char* host,
                             uint16_t port) {
    const int length = std::snprintf(request, sizeof request,
                                     "GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: keep-alive\r\n"
                                     "Accept: text/html,application/xhtml+xml\r\n\r\n",
                                     path, host, port);
    // Both an snprintf error and a truncated request give 0, which callers take as unable to send.
    return length > 0 && static_cast<size_t>(length) < sizeof request ? length : 0;
}

int64_t descriptionClockMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::chrono::milliseconds fetchWorstCase(const DescriptionFetchLimits& limits) {
    // With the default limits one document takes at most 3000 + 10 × (10 + 3000) = 33100 ms, so
    // the whole fetch takes at most 66200 ms.
    const auto oneDocument =
        bounded(limits.connect) +
        kDescriptionReadTries * (kDescriptionReadPause + bounded(limits.receive));
    return 2 * oneDocument;
}

std::string_view HttpAnswer::text() const {
    return descriptionText(std::span<const char>(bytes.data(), count));
}

uint16_t descriptionPort(const char* url) {
    return url != nullptr && std::strstr(url, ":80/dd.xml") != nullptr ? kHttpPort
                                                                       : kCameraHttpPort;
}

int socketConnection(uint32_t ip, uint16_t port, const DescriptionFetchLimits& limits) {
    const std::chrono::milliseconds connectLimit = withinDeadline(limits.connect, limits);
    // The deadline has passed, so no socket is even opened.
    if (connectLimit.count() <= 0)
        return -1;
    ScopedSocket fd(socket(AF_INET, SOCK_STREAM, 0));
    if (fd.get() < 0)
        return -1;
    const int on = 1;
    // The keep-alive result is not checked, whereas a failed receive time-out aborts the
    // connection.
    setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    const timeval receiveLimit = toTimeval(bounded(limits.receive));
    if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &receiveLimit, sizeof receiveLimit) != 0) {
        return -1;
    }
    // Non-blocking only for the connect, so that poll can bound it by connectLimit.
    if (!setBlocking(fd.get(), false))
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = ip;
    const bool connected = connectWithin(fd.get(), address, connectLimit);
    // The socket is made blocking again even when the connect failed, so that recv in
    // receivehttpget waits under SO_RCVTIMEO.
    if (!setBlocking(fd.get(), true) || !connected)
        return -1;
    // Ownership passes to the caller; ScopedSocket no longer closes the descriptor.
    return fd.release();
}

int receivehttpget(int socket, const char* path, const char* host, uint16_t port,
                   HttpAnswer& answer, const DescriptionFetchLimits& limits) {
    char request[1024];
    const int length = formatDescriptionRequest(request, path, host, port);
    // Zeroing the whole buffer, including the extra byte, keeps the text terminated however many
    // bytes arrive.
    answer.bytes.fill('\0');
    answer.count = 0;
    if (length == 0)
        return 0;
    // A failed send still reads: the camera may have answered already. A closed peer must not
    // raise SIGPIPE in the host's process.
    if (send(socket, request, static_cast<size_t>(length), MSG_NOSIGNAL) == 0)
        return 0;
    for (int i = 0;
         i < kDescriptionReadTries && answer.count < HttpAnswer::kCapacity && !stopped(limits);
         ++i) {
        std::this_thread::sleep_for(kDescriptionReadPause);
        // Without a deadline, recv itself blocks for up to the receive limit set by SO_RCVTIMEO.
        if (limits.deadlineMs != 0) {
            // The read waits no longer than the deadline; a wait that runs out uses up a try.
            const auto wait = withinDeadline(bounded(limits.receive), limits);
            if (wait.count() <= 0)
                break;
            pollfd readable{socket, POLLIN, 0};
            // A poll that times out or fails skips the recv but still uses up a try.
            if (poll(&readable, 1, static_cast<int>(wait.count())) <= 0)
                continue;
        }
        const ssize_t received = recv(socket, answer.bytes.data() + answer.count,
                                      HttpAnswer::kCapacity - answer.count, 0);
        // A return of 0 means the camera closed the connection, so nothing more can arrive.
        if (received == 0)
            break;
        // A negative return, a receive time-out or an error, adds nothing and only uses up a try.
        if (received > 0)
            answer.count += static_cast<size_t>(received);
        // A camera that keeps the connection open has nothing more to say once the answer is
        // whole.
        if (httpAnswerComplete(std::string_view(answer.bytes.data(), answer.count)))
            break;
    }
    return static_cast<int>(answer.count);
}

int getPTPIPdeviceinfofromip(uint32_t ip, const char* url, char* name, uint32_t nameSize,
                             uint8_t* mac, uint32_t macSize, char* model, uint32_t modelSize,
                             char* uuid, uint32_t uuidSize, char* pairing, uint32_t pairingSize,
                             uint32_t& sshSupport, const DescriptionFetchLimits& limits) {
    // A null buffer becomes an empty span, so that output receives nothing.
    const auto text = [](char* p, uint32_t size) {
        return p != nullptr ? std::span<char>(p, size) : std::span<char>();
    };
    const CameraIdentityOutputs out{
        text(name, nameSize),
        mac != nullptr ? std::span<uint8_t>(mac, macSize) : std::span<uint8_t>(),
        text(model, modelSize),
        text(uuid, uuidSize),
        text(pairing, pairingSize),
        sshSupport};
    // Cleared before any network work, so every failure path leaves empty outputs.
    clearCameraIdentity(out);
    const uint16_t port = descriptionPort(url);
    HttpAnswer device;
    HttpAnswer imaging;
    // Only a failed connection or a stop (-1) ends the fetch here; an empty answer goes on to
    // identityFromAnswers, which rejects it.
    if (fetchDocument(ip, port, kDeviceDescriptionPath, limits, device) < 0)
        return 0;
    if (fetchDocument(ip, port, kImagingDescriptionPath, limits, imaging) < 0)
        return 0;
    return identityFromAnswers(device, imaging, out) ? 1 : 0;
}

bool identityFromAnswers(const HttpAnswer& device, const HttpAnswer& imaging,
                         const CameraIdentityOutputs& out) {
    // Both documents must have returned at least one byte before extraction is tried.
    if (device.count == 0 || imaging.count == 0) {
        clearCameraIdentity(out);
        return false;
    }
    return extractCameraIdentity(device.text(), imaging.text(), out);
}

qalo_mandek::MdError getPTPIPDeviceMacAddressFromIP(uint32_t ip, uint8_t* mac, uint32_t macSize,
                                                    const char* url,
                                                    const DescriptionFetchLimits& limits) {
    const std::span<uint8_t> out =
        mac != nullptr ? std::span<uint8_t>(mac, macSize) : std::span<uint8_t>();
    // The MAC buffer is zeroed first, so a failure leaves zeros in it.
    std::fill(out.begin(), out.end(), uint8_t{0});
    const uint16_t port = descriptionPort(url);
    HttpAnswer device;
    HttpAnswer imaging;
    if (fetchDocument(ip, port, kDeviceDescriptionPath, limits, device) < 0 ||
        fetchDocument(ip, port, kImagingDescriptionPath, limits, imaging) <= 0) {
        return qalo_mandek::MdError_DescriptionUnreachable;
    }
    // The imaging text is passed first and the device text second, matching getMACaddressfromdid's
    // parameter order.
    return getMACaddressfromdid(imaging.text(), device.text(), out)
               ? qalo_mandek::MdError_None
               : qalo_mandek::MdError_MacAddressUnreadable;
}
