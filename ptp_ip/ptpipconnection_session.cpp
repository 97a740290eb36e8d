// The PTP session and the whole connection sequence: optional SSH tunnel, Init handshake,
// session open, the vendor's phased connect, DeviceInfo and versions, then the event thread.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ptp_ip/PtpIpPacket.h"
#include "ptp_ip/PtpIpResult.h"
#include "ptp_ip/ptpipconnection.h"

using namespace ptpip;
using qalo_mandek::MdLog_ClockTime;
using qalo_mandek::MdLog_Error;
using qalo_mandek::MdLog_Info;
using qalo_mandek::MdLog_ListError;
using qalo_mandek::MdLog_Request;
using qalo_mandek::MdLog_RequestFailed;

namespace {

constexpr uint16_t kOpenSession = 0x1002;
constexpr uint16_t kVendorOpenSession = 0x9210;
constexpr uint16_t kCloseSession = 0x1003;
constexpr uint16_t kVendorConnect = 0x9201;
constexpr uint16_t kGetDeviceInfo = 0x1001;
constexpr uint16_t kVendorCodeVersion = 0x9216;
constexpr uint16_t kExtDeviceInfo = 0x9202;
constexpr uint32_t kTransactionLimitMs = 60000;
// 16 KiB counted in sixteen-bit codes, that is 8192 entries. Every list passed to getdeviceinfo
// must hold this many.
constexpr uint32_t kOperationListCapacity = 16 * 1024 / sizeof(uint16_t);

// Only a camera that refused a session id is asked with the next one. A time-out, a closed
// connection or a request that could not be sent would recur for every id: 254 more waits of a
// minute each for a camera that went silent after Init.
bool cameraAnswered(int result) {
    return result != kTimedOutOrCancelled && result != kConnectionClosed && result != kNotSent &&
           result != kDataPhaseError;
}

}  // namespace

// Only stores the tunnel settings; connectptpip reads sshEnabled and opens the tunnel. This must
// therefore be called first. ptpipPort is replaced by localPortA, so the PTP/IP sockets connect to
// the forwarded local port. A null fingerprint is stored as empty, whatever fingerprintLength
// says.
int ptpipconnection::connectptpip_pre_ssh(const char* user, const char* password,
                                          const uint8_t* fingerprint, uint32_t fingerprintLength,
                                          int localPortA, int localPortB) {
    sshEnabled = 1;
    ptpipPort = uint32_t(localPortA);
    secondForwardPort = uint32_t(localPortB);
    sshUser = user;
    sshPassword = password;
    sshFingerprint.assign(reinterpret_cast<const char*>(fingerprint),
                          fingerprint ? fingerprintLength : 0);
    return kOk;
}

int ptpipconnection::connectptpip(const char* host, bool pairing, uint32_t openMode) {
    // A second sequence on a connected client: the running event thread reads the socket that
    // is about to be replaced, and its handle is about to be reused.
    stopEventThread();
    const char* target = host;
    if (sshEnabled == 1) {
        int sshResult = initialSsh(host);
        if (sshResult != kOk)
            return sshResult;
        // With the tunnel up, both PTP/IP sockets go to the loopback address on the forwarded
        // port.
        target = "127.0.0.1";
    }
    int result = openPTPIP(target, pairing);
    if (result != kOk)
        return result;

    // proxyVersion takes the ExtDeviceInfo version only after every step has succeeded, so a
    // failed sequence leaves the previous value.
    uint32_t version = 0;
    // The steps run strictly in this order, and the first failure skips the rest. getVenderCode
    // must come before getExtDeviceInfo because it sets the vendorCodeVersion that decides
    // getExtDeviceInfo's parameter count.
    result = openSession(openMode);
    if (result == kOk)
        result = VNDRconnect(1);
    if (result == kOk)
        result = VNDRconnect(2);
    if (result == kOk)
        result = getVenderCode();
    if (result == kOk)
        result = getExtDeviceInfo(version);
    if (result == kOk)
        result = VNDRconnect(3);
    if (result != kOk) {
        closePTPIP();
        return result;
    }
    log(MdLog_ClockTime | MdLog_Info, "Connect PTP-IP OK.");
    proxyVersion = version;
    // The event thread is started last, after the connection is complete; if it cannot start, the
    // connection is torn down again.
    result = startEventThread();
    if (result != kOk)
        closePTPIP();
    return result;
}

int ptpipconnection::openSession(uint32_t mode) {
    log(MdLog_Info, "send openSession.");
    // Mode 1 uses the vendor code with two parameters; any other mode uses the standard code with
    // the session id alone, so params[1] is sent only in mode 1.
    const uint16_t code = mode == 1 ? kVendorOpenSession : kOpenSession;
    uint32_t params[2] = {1, 1};
    const int count = mode == 1 ? 2 : 1;
    uint8_t* data = nullptr;
    uint64_t length = 0;
    int result = sendCmdReq(code, params, count, &data, &length, kTransactionLimitMs);
    std::free(data);
    log(result == kOk ? MdLog_Info : MdLog_ListError, "send openSession retcode. [0x%x]",
        unsigned(result));
    // An already open session is handed back without retrying. A result for which the camera did
    // not answer is also returned at once, as the comment on cameraAnswered explains.
    if (result == kOk || result == kSessionAlreadyOpen || !cameraAnswered(result))
        return result;
    for (uint32_t session = 2; session <= 255; ++session) {
        // A cancelled connection stops here instead of trying every session id.
        if (killed())
            return kTimedOutOrCancelled;
        params[0] = session;
        result = sendCmdReq(code, params, count, &data, &length, kTransactionLimitMs);
        std::free(data);
        log(result == kOk ? MdLog_Request : MdLog_RequestFailed,
            "retry openSession session id = [%d]: retcode. [0x%x].", int(session),
            unsigned(result));
        if (result == kOk)
            return kOk;
        if (!cameraAnswered(result))
            return result;
    }
    // Reached only when every id up to 255 was refused; the last refusal is returned.
    return result;
}

int ptpipconnection::closeSession() {
    uint8_t* data = nullptr;
    uint64_t length = 0;
    int result = sendCmdReq(kCloseSession, nullptr, 0, &data, &length, kTransactionLimitMs);
    std::free(data);
    return result;
}

int ptpipconnection::VNDRconnect(uint32_t phase) {
    // The phase is the first parameter, followed by two zeros; connectptpip runs phases 1, 2 and
    // 3.
    const uint32_t params[3] = {phase, 0, 0};
    uint8_t* data = nullptr;
    uint64_t length = 0;
    int result = sendCmdReq(kVendorConnect, params, 3, &data, &length, kTransactionLimitMs);
    std::free(data);
    return result;
}

// Asks for DeviceInfo, copies its operation codes into list and keeps the whole answer in
// deviceInfo. listCount stays 0 when the description count is 0 or the list lies past the received
// bytes, yet kOk is returned and the copy is still stored.
int ptpipconnection::getdeviceinfo(uint16_t* list, uint32_t& listCount) {
    listCount = 0;
    const uint32_t param = 0;
    uint8_t* data = nullptr;
    uint64_t length = 0;
    int result = sendCmdReq(kGetDeviceInfo, &param, 1, &data, &length, kTransactionLimitMs);
    // The fixed fields read below end with the VendorExtensionDesc count byte at offset 8.
    if (result != kOk || (data && length < 9)) {
        std::free(data);
        log(MdLog_Info, "Operation code could not be obtained.");
        return kDeviceInfoNotObtained;
    }
    // With kOk and no data there is nothing to parse or store; listCount is 0.
    if (!data)
        return kOk;
    // A zero 32-bit value at offset 2 ends the call with kNoVendorExtension; getVenderCode treats
    // this like any other failure.
    if (readLe32(data + 2) == 0) {
        std::free(data);
        log(MdLog_Request, "No extensions are supported.");
        return kNoVendorExtension;
    }
    const uint64_t descUnits = data[8];
    if (descUnits > 0) {
        // The description occupies descUnits sixteen-bit units, and the 32-bit operation count
        // follows at 11 + 2 × descUnits. Example: descUnits 5 puts the count at 21 and the codes
        // from 25.
        const uint64_t at = 11 + 2 * descUnits;
        if (at + 4 <= length) {
            uint64_t count = readLe32(data + at);
            // The count is cut to the codes actually received and then to the list capacity.
            // Example: length 40 with the count at 21 leaves (40 − 25) / 2 = 7 codes.
            uint64_t present = (length - at - 4) / 2;
            if (count > present)
                count = present;
            if (count > kOperationListCapacity)
                count = kOperationListCapacity;
            for (uint64_t i = 0; i < count; ++i)
                list[i] = readLe16(data + at + 4 + 2 * i);
            listCount = uint32_t(count);
        }
    }
    // Replaces the earlier copy. Pointers handed out by refdeviceinfo no longer refer to it after
    // this.
    delete[] deviceInfo;
    deviceInfo = new uint8_t[length];
    std::memcpy(deviceInfo, data, length);
    deviceInfoSize = uint32_t(length);
    std::free(data);
    return kOk;
}

// Any non-kOk from getdeviceinfo, including kNoVendorExtension, becomes kDeviceInfoFailed and
// stops connectptpip. The version request is sent only when DeviceInfo lists its code; its result
// is ignored, and vendorCodeVersion changes only on an answer of at least 4 bytes.
int ptpipconnection::getVenderCode() {
    std::unique_ptr<uint16_t[]> list(new uint16_t[kOperationListCapacity]);
    uint32_t count = 0;
    if (getdeviceinfo(list.get(), count) != kOk)
        return kDeviceInfoFailed;
    bool offered = false;
    for (uint32_t i = 0; i < count && !offered; ++i)
        offered = list[i] == kVendorCodeVersion;
    if (!offered)
        return kOk;
    const uint32_t param = 0;
    uint8_t* data = nullptr;
    uint64_t length = 0;
    (void)sendCmdReq(kVendorCodeVersion, &param, 1, &data, &length, kTransactionLimitMs);
    if (data && length >= 4)
        vendorCodeVersion = readLe32(data);
    std::free(data);
    return kOk;
}

int ptpipconnection::getExtDeviceInfo(uint32_t& version) {
    const uint32_t params[2] = {300, 1};
    // A vendorCodeVersion of 310 or more sends both parameters; 300, for example, sends only the
    // first.
    const int count = vendorCodeVersion >= 310 ? 2 : 1;
    uint8_t* data = nullptr;
    uint64_t length = 0;
    int result = sendCmdReq(kExtDeviceInfo, params, count, &data, &length, kTransactionLimitMs);
    // version is kept when fewer than 2 bytes arrive, and the transaction's result is returned
    // whether or not version was read.
    if (data && length >= 2)
        version = readLe16(data);
    std::free(data);
    return result;
}

// The steps run in this order: raise the stop flag, then detach the event handler under
// handlerMutex_ so no further callback reaches it. Next, cancel any pending receive and
// partial-read retry, then stop the event thread. Only after that is the session closed. If
// closing the session fails, the sockets are still closed but kCloseSessionFailed is returned.
int ptpipconnection::disconnectptpip() {
    eventThreadStop.store(1);
    {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        eventHandler = nullptr;
        eventUserData = nullptr;
    }
    cancelReceive.store(1);
    abortPartialRetry.store(1);
    stopEventThread();
    if (commandSocket == -1) {
        log(MdLog_Error, "Disconnect Error. Socket Error");
    } else if (connected && closeSession() != kOk) {
        closePTPIP();
        return kCloseSessionFailed;
    }
    closePTPIP();
    log(MdLog_ClockTime | MdLog_Info, "DisConnect PTP-IP OK.");
    return kOk;
}

int ptpipconnection::refproxyversion(uint32_t& version) const {
    version = proxyVersion;
    return kOk;
}

// Hands out the member buffer itself, not a copy; it stays valid until the next getdeviceinfo
// replaces it.
int ptpipconnection::refdeviceinfo(uint8_t** data, int* length) const {
    if (!deviceInfo)
        return kDataPhaseError;
    *data = deviceInfo;
    *length = int(deviceInfoSize);
    return kOk;
}
