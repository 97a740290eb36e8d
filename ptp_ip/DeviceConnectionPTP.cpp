// Construction, the killed mark, Connect and Disconnect of the IP connection.
#include "ptp_ip/DeviceConnectionPTP.h"

#include <cstring>

#include "ptp_ip/PTPIPdeviceinfo.h"
#include "ptp_ip/connect_outcome.h"

namespace qalo_mandek {

namespace {
// This is the capacity of ApplicationHostName in 16-bit units. A longer length from the caller is
// cut to it before the name reaches the client, so the client never reads past the array.
constexpr uint16_t kHostNameUnits = sizeof(ConnectionInfo::ApplicationHostName) / sizeof(uint16_t);
constexpr uint32_t kAddressTextSize = 64;
}  // namespace

DeviceConnectionPTP::DeviceConnectionPTP() {
    client_.setowner(this);
    client_.setlogger(&logger_);
}

DeviceConnectionPTP::~DeviceConnectionPTP() = default;

void DeviceConnectionPTP::log(uint32_t category, const char* line) const {
    logger_.OutputMdLogFile(category, "%s", line);
}

// This is true only between trKill and the next trReset. The mutex lets another thread mark the
// connection while this one checks.
bool DeviceConnectionPTP::predLoss() {
    std::lock_guard<std::mutex> lock(killMutex_);
    return killed_ == 1;
}

void DeviceConnectionPTP::trReset() {
    std::lock_guard<std::mutex> lock(killMutex_);
    killed_ = 0;
}

void DeviceConnectionPTP::trKill() {
    std::lock_guard<std::mutex> lock(killMutex_);
    killed_ = 1;
}

MdError DeviceConnectionPTP::Connect(CameraObjectInfo* camera, MdCoreInfo* core,
                                     ConnectionInfo** connection, uint32_t openMode,
                                     const char* sshUser, const char* sshPassword,
                                     const char* fingerprint, uint32_t fingerprintLength,
                                     int32_t ptpIpPort, int32_t httpPort) {
    // These two are checked before the logger is set up from core, so this failure returns without
    // a log line.
    if (camera == nullptr || core == nullptr)
        return MdError_NullArgument;
    logger_.SetDeviceTag(reinterpret_cast<uint64_t>(core->CoreHost));
    logger_.SetLogMask(core->LogMask);
    ConnectionInfo* info = connection != nullptr ? *connection : nullptr;
    if (core->CoreHost == nullptr || info == nullptr || info->ApplicationGuid == nullptr ||
        camera->IdMemory == nullptr) {
        log(MdLog_Error, "Set the invalid args when connect on device connection.");
        return MdError_NullArgument;
    }

    client_.setapplicationguid(info->ApplicationGuid);
    uint16_t nameUnits = info->ApplicationHostNameLength;
    if (nameUnits > kHostNameUnits)
        nameUnits = kHostNameUnits;
    client_.setapplicationhostname(info->ApplicationHostName, nameUnits);
    client_.setrcvbuf(info->ReceiveBufferSize);

    PTPIPdeviceinfo device;
    // attach reports success with 1. The block is the only source of the address, UUID and pairing
    // necessity used below.
    if (device.attach(camera->IdMemory, camera->IdSize) != 1) {
        // Without the block there is no address to go to; 0.0.0.0 would reach this host.
        log(MdLog_Error, "The camera's id memory block is damaged.");
        return MdError_NullArgument;
    }
    char address[kAddressTextSize] = {};
    device.getipaddress(address, sizeof address);

    // SSH counts as asked for only when user, password and a fingerprint longer than one byte are
    // all given. The pre-SSH step runs only if the camera also reports SSH support.
    const bool sshAsked = sshUser != nullptr && sshPassword != nullptr && fingerprint != nullptr &&
                          fingerprintLength > 1;
    if (sshAsked && device.getsshsupport() == 1) {
        client_.connectptpip_pre_ssh(sshUser, sshPassword,
                                     reinterpret_cast<const uint8_t*>(fingerprint),
                                     fingerprintLength, ptpIpPort, httpPort);
    } else if (sshAsked) {
        // The description that says "no SSH" came unauthenticated over HTTP; a pinned host key
        // means the host wants the tunnel, so falling back to plain PTP/IP is not ours to choose.
        log(MdLog_Error, "The camera does not offer SSH, but a host key was given: not connected.");
        // The reason goes both into the connection info and into the return value.
        info->Result = MdError_SshStartFailed;
        return MdError_SshStartFailed;
    }

    const int clientResult = client_.connectptpip(address, info->PairingWait != 0, openMode);
    // connectOutcomeOf maps the client's code to the value returned, an optional connection
    // result, and whether identity and status are written back.
    const ConnectOutcome outcome = connectOutcomeOf(clientResult);
    if (clientResult == 0)
        log(MdLog_Info, "Connect.");
    if (outcome.connectionResult)
        info->Result = *outcome.connectionResult;
    if (outcome.writeBack) {
        // The UUID and pairing necessity come from the attached block and are copied at the size
        // of the receiving arrays.
        std::memcpy(camera->Uuid, device.getuuid(), sizeof camera->Uuid);
        std::memcpy(camera->PairingNecessity, device.getnecessity(),
                    sizeof camera->PairingNecessity);
        uint32_t failReason = 0;
        // The status and failure reason are read from the client after its connection attempt.
        info->ConnectionStatus = client_.getconnectionstatus(nullptr, failReason);
        info->InitFailReason = failReason;
        std::memcpy(info->Uuid, device.getuuid(), sizeof info->Uuid);
    }
    return outcome.result;
}

// Any nonzero result from the client is reported as MdError_ConnectFailed.
MdError DeviceConnectionPTP::Disconnect() {
    return client_.disconnectptpip() != 0 ? MdError_ConnectFailed : MdError_None;
}

}  // namespace qalo_mandek
