// The exported entries of the IP adaptor: enumeration by SSDP search or by a known address, the
// SSH host-key fingerprint, Connect with its cancellation, and the releases.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "adaptor_common/MdCameraList.h"
#include "adaptor_common/MdContract.h"
#include "adaptor_common/MdTextCopy.h"
#include "ptp_ip/DeviceConnectionPTP.h"
#include "ptp_ip/SshManager.h"
#include "ptp_ip/camera_object_info.h"
#include "ptp_ip/connection_cancel.h"
#include "ptp_ip/description_turns.h"
#include "ptp_ip/ssdpdiscovery.h"

using namespace qalo_mandek;

namespace {

constexpr size_t kDescriptionUrlSize = 64;
constexpr uint32_t kFingerprintMinimumLength = 32;

// Clears a record that failed to be described, so it can take the next answer.
void clearRecord(CameraObjectInfo& record) {
    delete[] record.IdMemory;
    std::memset(&record, 0, sizeof record);
}

// The first `count` records of `list` in an array of their own; the identifiers move along.
CameraObjectInfo* shrunkList(CameraObjectInfo* list, uint32_t count) {
    CameraObjectInfo* shrunk = MdNewCameraObjectList(count);
    if (shrunk == nullptr)
        return nullptr;
    std::memcpy(shrunk, list, sizeof(CameraObjectInfo) * count);
    delete[] list;
    return shrunk;
}

// Ends a connection that Connect will not return. The host stops naming it first, and the set-up
// is ended before the delete, so no cancel can reach the connection once it is deleted.
IDeviceConnection* abandon(DeviceConnectionPTP* connection, ICoreHost* host) {
    if (host != nullptr)
        host->SetConnection(nullptr);
    (void)finishConnectionSetUp(host, connection);
    delete connection;
    return nullptr;
}

// The fetch window: one camera's worst case, less what the search took beyond its seconds (up to
// a limit, so that a clock running far ahead of the search's sleeps still leaves a window), so
// the whole call stays within the search time and that worst case.
int64_t descriptionDeadline(int64_t callStartMs, int32_t searchSeconds,
                            const DescriptionFetchLimits& limits) {
    constexpr int64_t kSearchOverrunAllowanceMs = 30000;
    // Closing the sockets and building the list, and a late wake-up on a loaded machine.
    constexpr int64_t kWindUpMs = 500;
    const int64_t now = descriptionClockMs();
    const int64_t overrun = std::clamp<int64_t>(
        now - callStartMs - int64_t(uint8_t(searchSeconds)) * 1000, 0, kSearchOverrunAllowanceMs);
    return now + fetchWorstCase(limits).count() - overrun - kWindUpMs;
}

int32_t enumerate(CameraObjectInfo** list, int32_t searchSeconds, uint32_t logMask) {
    const int64_t callStartMs = descriptionClockMs();
    ssdpdiscovery discovery(logMask);
    if (discovery.discover(uint8_t(searchSeconds)) != 0)
        return -1;
    const uint32_t found = discovery.getdevicenum();
    if (found == 0)
        return 0;
    CameraObjectInfo* records = MdNewCameraObjectList(found);
    if (records == nullptr)
        return 0;
    std::vector<DescriptionTarget> targets(found);
    for (uint32_t i = 0; i < found; ++i) {
        const ssdpdevice* device = discovery.getat(i);
        targets[i] = {device->getip(), descriptionPort(device->geturl())};
    }
    // The descriptions are read on this thread, a fixed number of sockets at once shared in
    // turns, under one deadline: however many servers stay silent, the call ends in time and
    // every camera that answers is read.
    DescriptionFetchLimits limits;
    limits.deadlineMs = descriptionDeadline(callStartMs, searchSeconds, limits);
    std::vector<uint8_t> described(found, 0);
    const auto describe = [&](uint32_t i, const HttpAnswer& device, const HttpAnswer& imaging) {
        try {
            described[i] = describeRecordFromAnswers(&records[i], targets[i].ip,
                                                     discovery.getat(i)->geturl(), device, imaging);
        } catch (const std::exception&) {
            described[i] = 0;  // left out, as a camera whose description cannot be read
        }
    };
    try {
        fetchDescriptionsInTurns(targets, limits, descriptionSocketCap(), describe);
    } catch (const std::exception&) {
        MdReleaseCameraObjectList(records, found);
        throw;
    }
    uint32_t filled = 0;
    for (uint32_t i = 0; i < found; ++i) {
        if (!described[i]) {
            clearRecord(records[i]);
            continue;
        }
        if (filled != i) {
            records[filled] = records[i];
            std::memset(&records[i], 0, sizeof records[i]);
        }
        ++filled;
    }
    if (filled == 0) {
        // The caller's pointer is never set to an array that is freed here.
        MdReleaseCameraObjectList(records, found);
        return 0;
    }
    if (filled < found) {
        CameraObjectInfo* shrunk = shrunkList(records, filled);
        if (shrunk == nullptr) {
            MdReleaseCameraObjectList(records, found);
            return 0;
        }
        records = shrunk;
    }
    *list = records;
    return int32_t(filled);
}

}  // namespace

MD_ADAPTOR_EXPORT int32_t Init() {
    return 1;
}

MD_ADAPTOR_EXPORT int32_t Release() {
    return 1;
}

MD_ADAPTOR_EXPORT int32_t GetConnectionTypeName(char* buffer, uint64_t length) {
    return MdCopyExportText(buffer, length, "IP");
}

MD_ADAPTOR_EXPORT int32_t GetAdaptorName(char* buffer, uint64_t length) {
    return MdCopyExportText(buffer, length, "Ov_PTP_IP");
}

MD_ADAPTOR_EXPORT int32_t EnumCameraObjects(CameraObjectInfo** list, int32_t searchSeconds,
                                            uint32_t logMask) {
    if (list == nullptr)
        return -1;
    try {
        return enumerate(list, searchSeconds, logMask);
    } catch (const std::exception&) {
        return -1;
    }
}

MD_ADAPTOR_EXPORT int32_t ReleaseEnum(CameraObjectInfo* list, uint32_t count) {
    return MdReleaseCameraObjectList(list, count);
}

MD_ADAPTOR_EXPORT CameraObjectInfo* GetCameraObjectInfofromDetector(const uint8_t* address,
                                                                    int32_t size) {
    if (address == nullptr || size != 4)
        return nullptr;
    uint32_t ip = 0;
    std::memcpy(&ip, address, sizeof ip);
    char url[kDescriptionUrlSize];
    detectorDescriptionUrl(ip, url, sizeof url);
    CameraObjectInfo* record = MdNewCameraObjectList(1);
    if (record == nullptr)
        return nullptr;
    try {
        if (getCameraObjectInfoFromIP(record, ip, url))
            return record;
    } catch (const std::exception&) {
    }
    MdReleaseCameraObjectList(record, 1);
    return nullptr;
}

MD_ADAPTOR_EXPORT uint32_t GetFingerprint(uint32_t ipv4Address, char* buffer, uint32_t* length) {
    if (buffer == nullptr || length == nullptr)
        return MdError_NullArgument;
    char host[16];
    std::snprintf(host, sizeof host, "%d.%d.%d.%d", int(ipv4Address & 0xFF),
                  int((ipv4Address >> 8) & 0xFF), int((ipv4Address >> 16) & 0xFF),
                  int(ipv4Address >> 24));
    try {
        SshManager manager(std::make_shared<MdLogUtil>(0, 0));
        uint32_t textLength = 0;
        const std::string text = manager.getFingerprintStandalone(host, textLength);
        // The host's buffer holds a SHA-256 fingerprint in Base64 and no more.
        if (textLength < kFingerprintMinimumLength || textLength > kMdFingerprintTextLength ||
            textLength != text.size())
            return MdError_SshFingerprintFailed;
        std::memcpy(buffer, text.data(), textLength);
        *length = textLength;
        return MdError_None;
    } catch (const std::exception&) {
        return MdError_SshFingerprintFailed;
    }
}

MD_ADAPTOR_EXPORT IDeviceConnection* Connect(CameraObjectInfo* camera, MdCoreInfo* core,
                                             ConnectionInfo** connectionInfo, uint32_t openMode,
                                             const char* sshUser, const char* sshPassword,
                                             const char* fingerprint, uint32_t fingerprintLength,
                                             int32_t preferredPtpIpPort,
                                             int32_t preferredHttpPort) {
    if (core == nullptr)
        return nullptr;
    ICoreHost* host = core->CoreHost;
    DeviceConnectionPTP* connection = nullptr;
    try {
        connection = new DeviceConnectionPTP();
        connection->trReset();
        registerConnectionBeingSetUp(host, connection);
    } catch (const std::exception&) {
        delete connection;
        return nullptr;
    }
    if (host != nullptr)
        host->SetConnection(connection);
    if (connection->predLoss())
        return abandon(connection, host);
    MdError result = MdError_ConnectFailed;
    try {
        result = connection->Connect(camera, core, connectionInfo, openMode, sshUser, sshPassword,
                                     fingerprint, fingerprintLength, preferredPtpIpPort,
                                     preferredHttpPort);
    } catch (const std::exception&) {
        result = MdError_ConnectFailed;
    }
    if (result != MdError_None || connection->predLoss())
        return abandon(connection, host);

    uint32_t macError = 0;
    bool changed = false;
    try {
        // A cancel ends the check at its next read, as it ends Connect's other waits.
        DescriptionFetchLimits macCheck;
        macCheck.stopAsked = [connection] { return connection->predLoss(); };
        changed = isDeviceMacAddressChanged(camera, macError, macCheck);
    } catch (const std::exception&) {
        macError = MdError_DescriptionUnreachable;
    }
    // The last look at the killed mark: from here on no cancel can mark the connection, so a
    // cancel that answered 1 always ends this Connect with null.
    if (!finishConnectionSetUp(host, connection))
        return abandon(connection, host);
    if (macError != 0)
        (*connectionInfo)->Result = int32_t(macError);
    else if (changed)
        (*connectionInfo)->Result = MdError_MacAddressChanged;
    return connection;
}

MD_ADAPTOR_EXPORT int32_t ReleaseConnection(IDeviceConnection** connection) {
    if (connection == nullptr || *connection == nullptr)
        return 0;
    // Only this adaptor's Connect hands out connections, all of this one class. No cancel
    // reaches a connection once Connect has returned it, so none can be marking this one.
    auto* own = static_cast<DeviceConnectionPTP*>(*connection);
    own->Disconnect();
    own->trKill();
    delete own;
    *connection = nullptr;
    return 1;
}

MD_ADAPTOR_EXPORT int32_t CancelConnection(bool cancel, MdCoreInfo* core) {
    if (!cancel)
        return 1;
    return cancelConnectionBeingSetUp(core != nullptr ? core->CoreHost : nullptr);
}
