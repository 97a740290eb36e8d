// Construction, identity and the event side of the PTP/IP client: handler registration, the
// synthetic connection events and the event thread.
#include "ptp_ip/ptpipconnection.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ptp_ip/PtpIpPacket.h"
#include "ptp_ip/PtpIpResult.h"
#include "ptp_ip/PtpIpSocket.h"

using namespace ptpip;
using qalo_mandek::MdLog_Error;
using qalo_mandek::MdLog_Info;
using qalo_mandek::MdLog_PtpIpReceive;

// The control receive buffer is taken with malloc, so the destructor releases it with free.
ptpipconnection::ptpipconnection()
    : receiveBuffer(static_cast<uint8_t*>(std::malloc(kMaxControlPacket))) {}

ptpipconnection::~ptpipconnection() {
    // Disconnecting comes first, so the buffer and deviceInfo still exist while it runs.
    disconnectptpip();
    std::free(receiveBuffer);
    forgetSsh();
    delete[] deviceInfo;
}

void ptpipconnection::log(uint32_t category, const char* format, ...) const {
    // This returns early when there is no logger or the category is disabled; otherwise the
    // arguments are passed on as a va_list.
    if (!logger || !logger->IsEnabled(category))
        return;
    va_list args;
    va_start(args, format);
    logger->OutputMdLogFileV(category, format, args);
    va_end(args);
}

bool ptpipconnection::killed() {
    // Without an owner, the connection never counts as killed.
    return owner_ && owner_->predLoss();
}

void ptpipconnection::setapplicationguid(const uint8_t* guid) {
    // The guid must point to at least 16 bytes.
    std::memcpy(applicationGuid, guid, sizeof applicationGuid);
}

void ptpipconnection::setapplicationhostname(const uint16_t* units, uint16_t count) {
    static const uint16_t kDefaultName[] = {'O', 'V', 'S', 'D', 'K'};
    // A null or empty name falls back to a five-unit default.
    if (count == 0 || !units) {
        units = kDefaultName;
        count = 5;
    }
    // Room for 44 units with the terminating one; the host's field holds 40.
    if (count > 43)
        count = 43;
    // clientNameLength counts the terminating zero. Count 5 gives 6; count 50 is cut to 43 units
    // plus the terminator, giving 44.
    std::memcpy(clientName, units, count * sizeof(uint16_t));
    clientName[count] = 0;
    clientNameLength = uint16_t(count + 1);
}

uint8_t ptpipconnection::getconnectionstatus(uint8_t* guidOut, uint32_t& failReason) const {
    // guidOut is optional; failReason is always written.
    if (guidOut)
        std::memcpy(guidOut, cameraGuid, sizeof cameraGuid);
    failReason = initFailReason;
    return connected;
}

void ptpipconnection::seteventcallback(void* user, qalo_mandek::DeviceEventHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    eventUserData = user;
    eventHandler = handler;
}

void ptpipconnection::raiseEvent(uint16_t code) {
    // Caller holds handlerMutex_ and has checked the pair.
    eventHandler(eventUserData, code, 0, 0, 0);
}

void ptpipconnection::raiseNetworkError() {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    // An error already reported is not raised again; only a later kOk result in
    // sendConnectionErrorEvent clears lastConnectionEvent.
    if (!eventHandler || !eventUserData || lastConnectionEvent == kTimedOutOrCancelled)
        return;
    lastConnectionEvent = kTimedOutOrCancelled;
    raiseEvent(kEventNetworkError);
}

void ptpipconnection::sendConnectionErrorEvent(int result) {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    if (!eventHandler || !eventUserData)
        return;
    // lastConnectionEvent keeps repeats from being reported twice. For example, closed, closed,
    // kOk raises one ConnectionLost and then one ConnectionRestored. A closed result after a
    // network error still raises ConnectionLost, and unlisted results leave the state unchanged.
    switch (result) {
        case kOk:
            if (lastConnectionEvent == kConnectionClosed ||
                lastConnectionEvent == kTimedOutOrCancelled) {
                lastConnectionEvent = 0;
                raiseEvent(kEventConnectionRestored);
            }
            lastConnectionEvent = 0;
            break;
        case kConnectionClosed:
            if (lastConnectionEvent != kConnectionClosed) {
                lastConnectionEvent = kConnectionClosed;
                raiseEvent(kEventConnectionLost);
            }
            break;
        case kTimedOutOrCancelled:
        case kDataPhaseError:
        case kNotSent:
            if (lastConnectionEvent != kTimedOutOrCancelled) {
                lastConnectionEvent = kTimedOutOrCancelled;
                raiseEvent(kEventNetworkError);
            }
            break;
        default:
            break;
    }
}

uint32_t ptpipconnection::recvEvent() {
    constexpr uint32_t kGoOn = 0xFFFF;
    int socket = eventSocket.load();
    // A return of 0 ends the event thread, and kGoOn keeps it looping.
    if (socket < 0)
        return 0;
    if (!waitReadable(socket, timing_.eventPollMs))
        return kGoOn;
    for (;;) {
        EventAssembler::Span span = eventAssembler_.readSpan();
        ssize_t n = ::recv(socket, span.data, span.size, 0);
        if (n == 0) {
            // A closed event connection has nothing more to give; polling it would spin.
            log(MdLog_PtpIpReceive, "Event connection closed by the camera.");
            return 0;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                // Keep a half-read packet: its rest may still come.
                return kGoOn;
            }
            log(MdLog_PtpIpReceive, "Event connection error errno=[%d].", errno);
            return 0;
        }
        switch (eventAssembler_.consume(size_t(n))) {
            case EventAssembler::Outcome::More:
                // A partial packet keeps reading unless a stop has been asked for. The assembler
                // keeps the bytes already read, so the rest can be read on a later call.
                if (eventThreadStop.load())
                    return kGoOn;
                continue;
            case EventAssembler::Outcome::HeaderDropped:
                log(MdLog_PtpIpReceive, "event packet length [%u] refused.",
                    eventAssembler_.droppedLength());
                // After a refused header, reading goes on with the bytes that follow.
                continue;
            case EventAssembler::Outcome::ShortDropped:
                log(MdLog_PtpIpReceive, "event packet of [%u] bytes holds no event code.",
                    eventAssembler_.droppedLength());
                return kGoOn;
            case EventAssembler::Outcome::Packet:
                break;
        }
        const EventPacket& p = eventAssembler_.packet();
        // A probe request is answered at once, and the send's result is ignored. A probe response
        // clears probeOutstanding for the command side's receive loop.
        if (p.type == kProbeRequest) {
            auto response = buildProbe(kProbeResponse);
            (void)::send(socket, response.data(), response.size(), MSG_NOSIGNAL);
        } else if (p.type == kProbeResponse) {
            probeOutstanding.store(0);
        } else {
            // Other packets go to the host's handler under handlerMutex_, with the event code and
            // three parameters.
            std::lock_guard<std::mutex> lock(handlerMutex_);
            if (eventHandler)
                eventHandler(eventUserData, p.code, p.params[0], p.params[1], p.params[2]);
        }
        // One packet is handled per call.
        return kGoOn;
    }
}

void ptpipconnection::eventThreadBody() {
    while (!eventThreadStop.load()) {
        if (recvEvent() != 0xFFFF)
            break;
    }
}

int ptpipconnection::startEventThread() {
    // The stop flag and the assembler are reset first, so a new thread starts with no stop request
    // and no leftover partial packet.
    eventThreadStop.store(0);
    eventAssembler_ = EventAssembler{};
    try {
        eventThread = std::thread([this] { eventThreadBody(); });
    } catch (const std::exception&) {
        log(MdLog_Error, "Event thread start error.");
        return kEventSetupFailed;
    }
    return kOk;
}

void ptpipconnection::stopEventThread() {
    // The stop flag is set before the read side is shut down, so the thread leaves its loop once
    // its wait or read returns.
    eventThreadStop.store(1);
    if (!eventThread.joinable())
        return;
    // Wakes a read that waits for the rest of a packet; nothing is sent to the camera.
    int socket = eventSocket.load();
    if (socket >= 0)
        ::shutdown(socket, SHUT_RD);
    eventThread.join();
}
