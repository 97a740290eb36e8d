// Opening and closing the command and event connections with the PTP/IP Init handshake.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "ptp_ip/PtpIpPacket.h"
#include "ptp_ip/PtpIpResult.h"
#include "ptp_ip/PtpIpSocket.h"
#include "ptp_ip/ptpipconnection.h"

using namespace ptpip;
using qalo_mandek::MdLog_Error;
using qalo_mandek::MdLog_Info;
using qalo_mandek::MdLog_Request;

namespace {

// In the handshake loops only these errno values end the wait at once; other receive errors keep
// waiting until the time limit.
bool isNetworkDown(int e) {
    return e == ENETDOWN || e == ENETUNREACH || e == ENETRESET;
}

// Handshake packets are small; anything longer than this is not one.
constexpr size_t kHandshakeBuffer = 4096;

}  // namespace

int ptpipconnection::sendInitCmdReq() {
    auto packet = buildInitCommandRequest(applicationGuid, clientName, clientNameLength);
    return sendcommand(commandSocket, packet.data(), uint32_t(packet.size()));
}

// Common failure exit for setup. closeSession is tried only when requested and the Init Ack set
// connected. Both sockets are always closed, and the given result is returned.
int ptpipconnection::failSetup(int result, const char* message, bool closeSessionFirst) {
    log(MdLog_Error, "%s", message);
    if (closeSessionFirst && connected)
        (void)closeSession();
    closePTPIP();
    return result;
}

// Replaces any previous sockets. It connects and configures the command socket, sends InitCmdReq
// and waits for its Ack. Only then does it open the event socket to the same address and port,
// send InitEventReq with the connection number from the Ack, and wait for that Ack.
int ptpipconnection::openPTPIP(const char* host, bool pairing) {
    closeSocket(commandSocket);
    closeSocket(eventSocket);
    eventChannelReady = 0;
    uint32_t address = inet_addr(host ? host : "");

    commandSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (commandSocket < 0) {
        commandSocket = -1;
        log(MdLog_Error, "Socket create error.");
        return kCommandSetupFailed;
    }
    int one = 1;
    setsockopt(commandSocket, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    // A receiveBufferSize below 1 selects 4 MiB.
    int rcvbuf = receiveBufferSize < 1 ? 4 * 1024 * 1024 : int(receiveBufferSize);
    setsockopt(commandSocket, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    setsockopt(commandSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int mss = 0;
    socklen_t mssLen = sizeof mss;
    // The segment size is raised only when it can be read and is positive. Example: 1460 is
    // requested as 5840.
    if (getsockopt(commandSocket, IPPROTO_TCP, TCP_MAXSEG, &mss, &mssLen) == 0 && mss > 0) {
        mss *= 4;
        setsockopt(commandSocket, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
    }
    setReceiveTimeout(commandSocket, timing_.commandReadTimeoutMs);
    // A camera that stops reading must not hold a send for ever.
    setSendTimeout(commandSocket, timing_.commandReadTimeoutMs);

    auto cancelled = [this] { return killed(); };
    int rc = connectBounded(commandSocket, address, uint16_t(ptpipPort), timing_.connectTimeoutMs,
                            cancelled);
    // A negative and a positive return both give kCommandSetupFailed; only the positive one is
    // logged with its value.
    if (rc < 0)
        return failSetup(kCommandSetupFailed, "Socket connect error.", false);
    if (rc > 0) {
        log(MdLog_Error, "Socket connect error %d.", rc);
        closePTPIP();
        return kCommandSetupFailed;
    }
    if (sendInitCmdReq() != 0)
        return failSetup(kCommandSetupFailed, "Send InitCmdReq error.", false);

    usleep(1000);
    int ackResult = waitInitCommandAck(pairing);
    if (ackResult != kOk)
        return ackResult;

    // From here on the command Ack has set connected, so failures ask failSetup to close the
    // session first.
    int event = ::socket(AF_INET, SOCK_STREAM, 0);
    if (event < 0)
        return failSetup(kEventSetupFailed, "Socket create error.", true);
    eventSocket.store(event);
    setsockopt(event, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(event, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setReceiveTimeout(event, timing_.eventReadTimeoutMs);
    setSendTimeout(event, timing_.eventReadTimeoutMs);
    if (connectBounded(event, address, uint16_t(ptpipPort), timing_.connectTimeoutMs, cancelled) !=
        0)
        return failSetup(kEventSetupFailed, "Socket connect error..", true);

    auto request = buildInitEventRequest(connectionNumber);
    if (sendcommand(event, request.data(), uint32_t(request.size())) != 0)
        return failSetup(kEventSetupFailed, "Send InitEventReq error.", true);
    usleep(1000);
    return waitInitEventAck();
}

// Collects received bytes until a whole InitCommandAck or InitFail packet arrives. The limit is
// pairingAckLimitMs when pairing and initAckLimitMs otherwise. An Ack stores the connection number
// and camera GUID and resets transactionCounter to 1. An InitFail records its reason and fails.
int ptpipconnection::waitInitCommandAck(bool pairing) {
    const int64_t limit = pairing ? timing_.pairingAckLimitMs : timing_.initAckLimitMs;
    uint8_t buffer[kHandshakeBuffer];
    size_t fill = 0;
    bool clockRunning = false;
    int64_t start = 0;
    char message[96];
    auto commandFail = [&] {
        connected = 0;
        std::snprintf(message, sizeof message, "Init Command Fail error. Reason = %d",
                      int(initFailReason));
        return failSetup(kCommandSetupFailed, message, false);
    };
    for (;;) {
        ssize_t n = ::recv(commandSocket, buffer + fill, sizeof buffer - fill, 0);
        int readErrno = n < 0 ? errno : 0;
        if (killed())
            return commandFail();
        if (n == 0) {
            // Closed by the camera: nothing more can arrive.
            return failSetup(kCommandSetupFailed, "Receive error against Send InitCmdReq.", false);
        }
        if (n < 0 && isNetworkDown(readErrno))
            return commandFail();
        if (n > 0) {
            fill += size_t(n);
            // Examine every whole packet; an Ack may also arrive in pieces.
            size_t at = 0;
            while (fill - at >= kHeaderSize) {
                PacketHeader h = readHeader(buffer + at);
                if (h.length < kHeaderSize || h.length > kHandshakeBuffer) {
                    log(MdLog_Error, "Init packet length [%u] refused.", h.length);
                    at = fill;
                    break;
                }
                if (fill - at < h.length)
                    break;
                const uint8_t* p = buffer + at;
                // Bytes 8–11 hold the connection number in an Ack and the reason in an InitFail;
                // packets shorter than 12 bytes give 0.
                uint32_t number = h.length >= 12 ? readLe32(p + 8) : 0;
                log(MdLog_Request, "type = %d connection = %d.", int(h.type), int(number));
                at += h.length;
                // An Ack shorter than its minimum length is skipped like any other packet; the
                // GUID is taken from byte 12 onward.
                if (h.type == kInitCommandAck && h.length >= minimumPacketLength(kInitCommandAck)) {
                    connected = 1;
                    connectionNumber = number;
                    std::memcpy(cameraGuid, p + 12, sizeof cameraGuid);
                    transactionCounter = 1;
                    return kOk;
                }
                if (h.type == kInitFail) {
                    initFailReason = number;
                    transactionCounter = 1;
                    return commandFail();
                }
            }
            // A partial packet is moved to the front for the next recv. A buffer left completely
            // full is emptied so recv always has room.
            std::memmove(buffer, buffer + at, fill - at);
            fill -= at;
            if (fill == sizeof buffer)
                fill = 0;
        }
        // The clock starts on the first pass, after the first recv returns. The limit is checked
        // only after each recv returns, so the socket's receive timeout sets how often it is
        // checked.
        int64_t now = timing_.clock->nowMs();
        if (!clockRunning) {
            clockRunning = true;
            start = now;
        } else if (now - start > limit) {
            return failSetup(pairing ? kPairingTimedOut : kCommandSetupFailed,
                             "Receive error against Send InitCmdReq.", false);
        }
    }
}

// Waits on the event socket for InitEventAck. An InitFail does not end the wait: it clears
// connected and records its reason, so a later InitEventAck fails with that reason. A time-out
// returns kCommandSetupFailed, not kEventSetupFailed.
int ptpipconnection::waitInitEventAck() {
    int socket = eventSocket.load();
    uint8_t buffer[kHandshakeBuffer];
    size_t fill = 0;
    bool clockRunning = false;
    int64_t start = 0;
    char message[96];
    auto eventFail = [&] {
        std::snprintf(message, sizeof message, "Init Event Fail error. Reason = %d",
                      int(initFailReason));
        return failSetup(kEventSetupFailed, message, true);
    };
    for (;;) {
        ssize_t n = ::recv(socket, buffer + fill, sizeof buffer - fill, 0);
        int readErrno = n < 0 ? errno : 0;
        if (killed()) {
            connected = 0;
            return eventFail();
        }
        if (n == 0)
            return eventFail();
        if (n < 0 && isNetworkDown(readErrno)) {
            connected = 0;
            return eventFail();
        }
        if (n > 0) {
            fill += size_t(n);
            size_t at = 0;
            while (fill - at >= kHeaderSize) {
                PacketHeader h = readHeader(buffer + at);
                if (h.length < kHeaderSize || h.length > kHandshakeBuffer) {
                    log(MdLog_Error, "Init packet length [%u] refused.", h.length);
                    at = fill;
                    break;
                }
                if (fill - at < h.length)
                    break;
                const uint8_t* p = buffer + at;
                at += h.length;
                if (h.type == kInitEventAck) {
                    eventChannelReady = 1;
                    if (connected)
                        return kOk;
                    return eventFail();
                }
                if (h.type == kInitFail) {
                    connected = 0;
                    initFailReason = h.length >= 12 ? readLe32(p + 8) : 0;
                }
            }
            std::memmove(buffer, buffer + at, fill - at);
            fill -= at;
            if (fill == sizeof buffer)
                fill = 0;
        }
        int64_t now = timing_.clock->nowMs();
        if (!clockRunning) {
            clockRunning = true;
            start = now;
        } else if (now - start > timing_.initEventAckLimitMs) {
            return failSetup(kCommandSetupFailed, "Receive error against Send InitEventReq.", true);
        }
    }
}

// Shared teardown for every failure path in setup and session: it closes both sockets and calls
// forgetSsh.
int ptpipconnection::closePTPIP() {
    log(MdLog_Info, "Disconnected by Remote.");
    closeSocket(commandSocket);
    closeSocket(eventSocket);
    forgetSsh();
    return kOk;
}
