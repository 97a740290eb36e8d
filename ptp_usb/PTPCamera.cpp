/*
 * Runs PTP transactions for one USB camera through its own USBDevice. escapeCommand is the single
 * path: it numbers each transaction, sends the command container, runs a read, write or no data
 * phase, and collects the response. Opening and closing the session are transactions built on
 * escapeCommand, around opening and closing the device. nextTransactionId_ is shared by every
 * transaction, and setlogger hands its logger on to the device as well. Events come by a separate
 * path: the interrupt transfer started by SetEventHandler feeds AsyncEventCallback, which decodes
 * each event container for the host's handler.
 */
#include "ptp_usb/PTPCamera.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "adaptor_common/MdError.h"
#include "ptp_usb/PTPCameraSteps.h"

using qalo_mandek::MdError_OpenFailed;
using qalo_mandek::MdError_SessionAlreadyOpen;
using qalo_mandek::MdError_TransactionFailed;
using qalo_mandek::MdLog_Packet;
using namespace ptp_usb::container;
using namespace ptp_usb::steps;

namespace {

constexpr uint16_t kOpenSession = 0x1002, kCloseSession = 0x1003, kVendorOpenSession = 0x9210;

// These three operation codes always send their data through sendPTPFileData, whatever its length.
bool sentAsFile(uint16_t op) {
    return op == 0x921A || op == 0x921B || op == 0x100D;
}

}  // namespace

PTPCamera::PTPCamera(const USBDevice& device) : device_(device) {}

// Only the device and proxy version are copied. The copy starts with session 1, transaction ID 1,
// no logger and no event handler.
PTPCamera::PTPCamera(const PTPCamera& other)
    : device_(other.device_), proxyVersion_(other.proxyVersion_) {}

PTPCamera::~PTPCamera() {
    device_.CloseLibUSB();
}

void PTPCamera::Terminate() {
    device_.CloseLibUSB();
}

void PTPCamera::setlogger(qalo_mandek::MdLogUtil* logger) {
    logger_ = logger;
    device_.setlogger(logger);
}

int PTPCamera::SetProxyVersion(int32_t version) {
    proxyVersion_ = static_cast<uint32_t>(version);
    return 0;
}

void PTPCamera::log(uint32_t category, const char* format, ...) const {
    if (logger_ == nullptr || !logger_->IsEnabled(category)) {
        return;
    }
    va_list args;
    va_start(args, format);
    logger_->OutputMdLogFileV(category, format, args);
    va_end(args);
}

// At most one header's worth is copied into a zeroed buffer. A container shorter than a header
// therefore logs zeros for its missing fields instead of reading past its end.
void PTPCamera::logPTP(const uint8_t* container, std::size_t bytes) const {
    if (logger_ == nullptr || !logger_->IsEnabled(MdLog_Packet)) {
        return;
    }
    uint8_t head[kHeader] = {};
    std::memcpy(head, container, std::min<std::size_t>(bytes, kHeader));
    const Header h = readHeader(head);
    log(MdLog_Packet, "==================\n");
    log(MdLog_Packet, "code =%x\n", h.code);
    log(MdLog_Packet, "tranID =%d\n", static_cast<int>(h.transactionId));
    log(MdLog_Packet, "type =%d\n", h.type);
    log(MdLog_Packet, "length =%d\n", static_cast<int>(h.length));
    log(MdLog_Packet, "=======end========\n");
}

int PTPCamera::readOnce(uint8_t* buffer, uint32_t length, int32_t& got, UsbTransferWait wait) {
    got = 0;
    return device_.sendDataBuffer(buffer, length, true, got, wait);
}

// The ID drawn here overwrites the request's TransactionId. The counter advances before any check,
// so a request refused below still uses up an ID. When getPTPData reports kStepResponseInstead,
// the call returns 0 at once, without a separate response read.
int PTPCamera::escapeCommand(tagCAutoCoTaskMem& request, tagCAutoCoTaskMem& response,
                             uint32_t& writtenLength, int32_t* receivedLength) {
    uint32_t tid = nextTransactionId_;
    // Example: after ID 0xFFFFFFFD the counter holds 0xFFFFFFFE. The next transaction then uses 1
    // and leaves the counter at 2.
    if (tid == 0xFFFFFFFE) {
        tid = 1;
    }
    nextTransactionId_ = tid + 1;

    // Records without their fixed part, or with more parameters than a command carries, are
    // refused before anything is sent.
    if (request.Memory == nullptr || request.MemSize < kRequestFixed ||
        response.Memory == nullptr || response.MemSize < kResponseFixed) {
        return MdError_TransactionFailed;
    }
    auto* req = static_cast<tagPTPVendorDataIn*>(request.Memory);
    auto* resp = static_cast<tagPTPVendorDataOut*>(response.Memory);
    req->TransactionId = tid;
    if (req->NumParams > 5) {
        return MdError_TransactionFailed;
    }
    if (sendPTPRequest(*req) != kStepOk) {
        return MdError_TransactionFailed;
    }
    switch (req->NextPhase) {
        case NextPhaseRead: {
            int32_t received = 0;
            const int rc = getPTPData(*req, response, received);
            if (receivedLength != nullptr) {
                *receivedLength = received;
            }
            if (rc == kStepResponseInstead) {
                return 0;
            }
            if (rc == kUsbStoreNotAvailable) {
                return kUsbStoreNotAvailable;
            }
            if (rc != kStepOk) {
                return MdError_TransactionFailed;
            }
            break;
        }
        case NextPhaseWrite: {
            // Everything after the fixed part of the request record is the data, so a record of
            // kRequestFixed + 100 bytes sends 100. writtenLength is set before sending, so it
            // holds that length even when the send fails.
            const uint32_t n = request.MemSize - kRequestFixed;
            writtenLength = n;
            const uint8_t* data = static_cast<const uint8_t*>(request.Memory) + kRequestFixed;
            // A payload too large for the container buffer goes out the way files do.
            const int rc = sentAsFile(req->OpCode) || n > kMaxSmallPayload
                               ? sendPTPFileData(*req, data, n)
                               : sendPTPData(*req, data, n);
            if (rc != kStepOk) {
                return MdError_TransactionFailed;
            }
            break;
        }
        case NextPhaseNone:
            break;
        default:
            return MdError_TransactionFailed;
    }
    return getPTPResponse(*req, *resp);
}

int PTPCamera::sendPTPRequest(const tagPTPVendorDataIn& request) {
    uint8_t buffer[kContainerBuffer] = {};
    // All five parameters are written into the zeroed buffer, but only the header and NumParams of
    // them are sent. With NumParams 2, kHeader + 8 bytes go out.
    const uint32_t length = kHeader + 4 * request.NumParams;
    writeHeader(buffer, length, kCommandType, request.OpCode, request.TransactionId);
    for (uint32_t i = 0; i < 5; ++i) {
        put32(buffer + kHeader + 4 * i, request.Params[i]);
    }
    log(MdLog_Packet, "sendPTPRequest\n");
    logPTP(buffer, length);
    int32_t sent = 0;
    return device_.sendDataBuffer(buffer, length, false, sent) == 0 ? kStepOk : kStepTransferFailed;
}

// Builds the header and data in a stack buffer of kContainerBuffer bytes. escapeCommand sends
// payloads over kMaxSmallPayload through sendPTPFileData instead. A zero length sends the header
// alone.
int PTPCamera::sendPTPData(const tagPTPVendorDataIn& request, const uint8_t* data,
                           uint32_t length) {
    uint8_t buffer[kContainerBuffer] = {};
    writeHeader(buffer, length + kHeader, kDataType, request.OpCode, request.TransactionId);
    if (length > 0) {
        std::memcpy(buffer + kHeader, data, length);
    }
    log(MdLog_Packet, "sendPTPData\n");
    logPTP(buffer, length + kHeader);
    int32_t sent = 0;
    return device_.sendDataBuffer(buffer, length + kHeader, false, sent) == 0 ? kStepOk
                                                                              : kStepTransferFailed;
}

// The header and data go out in one sendDataBuffer call from a heap buffer, which unique_ptr
// releases on every path. A length beyond kMaxTransfer - kHeader, or a failed allocation, gives
// kStepTransferFailed before anything is sent.
int PTPCamera::sendPTPFileData(const tagPTPVendorDataIn& request, const uint8_t* data,
                               uint32_t length) {
    if (length > kMaxTransfer - kHeader) {
        return kStepTransferFailed;  // one transfer cannot carry it
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length + kHeader]);
    if (!buffer) {
        return kStepTransferFailed;
    }
    writeHeader(buffer.get(), length + kHeader, kDataType, request.OpCode, request.TransactionId);
    if (length > 0) {
        std::memcpy(buffer.get() + kHeader, data, length);
    }
    log(MdLog_Packet, "sendPTPData\n");
    int32_t sent = 0;
    return device_.sendDataBuffer(buffer.get(), length + kHeader, false, sent) == 0
               ? kStepOk
               : kStepTransferFailed;
}
// The device is initialised and opened before the session starts. Mode 1 sends kVendorOpenSession
// with the session ID and a second parameter of 1. Any other mode sends the standard OpenSession
// with the session ID alone. Only 0 and MdError_SessionAlreadyOpen pass through; every other
// result becomes MdError_OpenFailed.
int PTPCamera::openCameraDevice(uint32_t mode) {
    if (device_.initUSBDevice() != 0 || device_.openUSBDevice() != 0) {
        return MdError_OpenFailed;
    }
    tagPTPVendorDataIn request{};
    tagPTPVendorDataOut response{};
    request.NextPhase = NextPhaseNone;
    if (mode == 1) {
        request.OpCode = kVendorOpenSession;
        request.Params[0] = sessionId_;
        request.Params[1] = 1;
        request.NumParams = 2;
    } else {
        request.OpCode = kOpenSession;
        request.Params[0] = sessionId_;
        request.NumParams = 1;
    }
    tagCAutoCoTaskMem in{&request, sizeof(request)};
    tagCAutoCoTaskMem out{&response, sizeof(response)};
    uint32_t written = 0;
    const int rc = escapeCommand(in, out, written, nullptr);
    if (rc == 0 || rc == MdError_SessionAlreadyOpen) {
        return rc;
    }
    return static_cast<int>(MdError_OpenFailed);
}

// The result of CloseSession is ignored, so the USB device is closed even when the camera refuses
// or does not answer. Only closeUSBDevice decides the return value.
int PTPCamera::closeCameraDevice() {
    tagPTPVendorDataIn request{};
    tagPTPVendorDataOut response{};
    request.OpCode = kCloseSession;
    request.NextPhase = NextPhaseNone;
    tagCAutoCoTaskMem in{&request, sizeof(request)};
    tagCAutoCoTaskMem out{&response, sizeof(response)};
    uint32_t written = 0;
    escapeCommand(in, out, written, nullptr);
    return device_.closeUSBDevice() != 0 ? static_cast<int>(MdError_OpenFailed) : 0;
}

// Only the first registration takes effect, and later calls are ignored even with another handler.
// events_ is passed by address as the callback's context.
void PTPCamera::SetEventHandler(void* user, qalo_mandek::DeviceEventHandler handler) {
    if (events_.user != nullptr || events_.handler != nullptr) {
        return;
    }
    events_.user = user;
    events_.handler = handler;
    device_.startInterruptTransfer(eventBuffer_, sizeof(eventBuffer_), AsyncEventCallback,
                                   &events_);
}

void PTPCamera::AsyncEventCallback(uint8_t* data, uint32_t length, void* eventPair) {
    auto* pair = static_cast<EventPair*>(eventPair);
    if (data == nullptr || length == 0 || pair == nullptr || pair->handler == nullptr ||
        length < kHeader) {
        return;
    }
    const Header h = readHeader(data);
    if (h.type != kEventType || h.transactionId == 0) {
        return;
    }
    uint32_t p[3] = {0, 0, 0};
    // Containers under 16 bytes carry no parameters. Otherwise each whole 4-byte word after the
    // header counts, up to three, and missing ones are passed as 0. For example, a length of
    // kHeader + 10 gives two parameters.
    const uint32_t count = length < 16 ? 0 : std::min<uint32_t>((length - kHeader) / 4, 3);
    for (uint32_t i = 0; i < count; ++i) {
        p[i] = le32(data + kHeader + 4 * i);
    }
    pair->handler(pair->user, h.code, p[0], p[1], p[2]);
}

// Connected means the status request to endpoint 0 succeeded. The status value itself is not
// checked.
bool PTPCamera::IsConnected() {
    uint16_t status = 0xFFFF;
    return device_.getEpStatus(0, status) == 0;
}
