// Reading a camera's two description documents over HTTP and extracting its identity.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "adaptor_common/MdError.h"
#include "ptp_ip/camera_description.h"

// One exchange makes at most this many reads, each after this pause.
inline constexpr int kDescriptionReadTries = 10;
inline constexpr std::chrono::milliseconds kDescriptionReadPause{10};

// Time limits of one description connection. Both connections of a fetch use them.
struct DescriptionFetchLimits {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds receive{3000};  // per read; an exchange makes at most 10 reads
    // On descriptionClockMs: past it no connect or read waits any more (0: no deadline).
    int64_t deadlineMs = 0;
    // Asked after each read or read time-out and before each connection: true ends the fetch at
    // once (empty: never asked). Connect asks whether its connection was cancelled.
    std::function<bool()> stopAsked = nullptr;
};

// The monotonic clock of the deadlines, in ms.
int64_t descriptionClockMs();

// The longest a whole fetch (both documents) can take under `limits` without a deadline.
std::chrono::milliseconds fetchWorstCase(const DescriptionFetchLimits& limits);

// One HTTP answer, headers and body, cut at the capacity. The extra byte keeps the text
// terminated whatever arrives.
struct HttpAnswer {
    static constexpr size_t kCapacity = 2048;
    std::array<char, kCapacity + 1> bytes{};
    size_t count = 0;
    std::string_view text() const;
};

// The dotted form of an IPv4 address (network byte order in memory).
void formatDotted(uint32_t ip, char (&text)[16]);

// "/dd.xml" for document 0, "/DigitalImagingDesc.xml" for document 1.
const char* descriptionPath(uint32_t document);

// The GET of one description document; its length, or 0 when it does not fit.
int formatDescriptionRequest(char (&request)[1024], const char* path, const char* host,
                             uint16_t port);

// 80 when the URL names ":80/dd.xml", else 64321. The URL's host and path are never used.
uint16_t descriptionPort(const char* url);

// A TCP connection to the IPv4 address (network byte order in memory) within the limits; the
// socket is blocking with the receive limit set. -1 on failure.
int socketConnection(uint32_t ip, uint16_t port, const DescriptionFetchLimits& limits);

// Sends one GET for `path` and collects the answer (10 reads at most, 10 ms apart), reading no
// longer than the deadline of `limits`. The exchange ends when the answer is whole (headers and
// Content-Length body, or the last chunk), the buffer is full, the camera closes or a stop is
// asked. Returns the number of bytes received; 0 when the request could not be sent.
int receivehttpget(int socket, const char* path, const char* host, uint16_t port,
                   HttpAnswer& answer, const DescriptionFetchLimits& limits = {});

// Reads both documents and fills the five buffers and the flag. 1 on success, 0 on failure.
int getPTPIPdeviceinfofromip(uint32_t ip, const char* url, char* name, uint32_t nameSize,
                             uint8_t* mac, uint32_t macSize, char* model, uint32_t modelSize,
                             char* uuid, uint32_t uuidSize, char* pairing, uint32_t pairingSize,
                             uint32_t& sshSupport, const DescriptionFetchLimits& limits = {});

// The identity from the two answers: false (outputs cleared) when either is empty or a rule
// fails.
bool identityFromAnswers(const HttpAnswer& device, const HttpAnswer& imaging,
                         const CameraIdentityOutputs& out);

// Reads both documents and extracts the MAC address only. 0, 0x8208 when the description
// cannot be read, 0x820F when no MAC address can be extracted.
qalo_mandek::MdError getPTPIPDeviceMacAddressFromIP(uint32_t ip, uint8_t* mac, uint32_t macSize,
                                                    const char* url,
                                                    const DescriptionFetchLimits& limits = {});
