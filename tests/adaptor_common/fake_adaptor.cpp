// A plug-in built only for tests: the adaptor entries over the connection stand-in, so the test
// host can be exercised before the real adaptors exist. Built twice: with FAKE_IP_ADAPTOR it has
// the IP entries and calls the host's core object as the IP adaptor does; without, the nine USB
// entries.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "adaptor_common/MdContract.h"
#include "adaptor_common/MdLogUtil.h"
#include "adaptor_common/MdTextCopy.h"
#include "tests/adaptor_common/stand_in_connection.h"

using namespace qalo_mandek;

namespace {

#ifdef FAKE_IP_ADAPTOR
// The names differ per build. They are returned by the name entries and copied into every
// enumerated record.
constexpr char kAdaptorName[] = "Fake_PTP_IP";
constexpr char kConnectionType[] = "IP";
#else
constexpr char kAdaptorName[] = "Fake_PTP_USB";
constexpr char kConnectionType[] = "USB";
#endif
// The enumerated records are numbered 1 and 2 by FillRecord.
constexpr int kCameraCount = 2;
// Connect with this open mode waits (bounded) for CancelConnection to mark the connection killed.
constexpr uint32_t kOpenModeWaitForCancel = 99;

// The text fields are copied with bounds into fixed-size record fields. The id "SN%04d" is stored
// with its terminator in a new[] buffer owned by the record, which ReleaseEnum frees with
// delete[]. For index 2 this gives the id "SN0002", IdSize 7 and UsbPid 0x0C02.
void FillRecord(CameraObjectInfo& record, int index) {
    MdCopyFieldText(record.ConnectionTypeName, kConnectionType);
    MdCopyFieldText(record.AdaptorName, kAdaptorName);
    char text[64];
    std::snprintf(text, sizeof text, "Stand-in camera %d", index);
    MdCopyFieldText(record.Model, text);
    std::snprintf(text, sizeof text, "SN%04d", index);
    const size_t idSize = std::strlen(text) + 1;
    record.IdType = MdIdType_UsbSerialNumber;
    record.IdSize = static_cast<uint32_t>(idSize);
    record.IdMemory = new uint8_t[idSize];
    std::memcpy(record.IdMemory, text, idSize);
    record.UsbPid = static_cast<uint16_t>(0x0C00 + index);
}

// Result is written only when both the pointer and the pointed-to record exist, so callers that
// pass no ConnectionInfo get only the null return.
void ReportFailure(ConnectionInfo** connection, MdError code) {
    if (connection != nullptr && *connection != nullptr) {
        (*connection)->Result = static_cast<int32_t>(code);
    }
}

// Both builds' Connect entries share this function. The IP path calls trReset first and publishes
// the connection to the core host before waiting, so that a CancelConnection on another thread can
// find it and call trKill. A killed connection is deleted and null is returned. The USB path never
// calls the core host and leaves Result untouched on success.
IDeviceConnection* ConnectStandIn(CameraObjectInfo* camera, MdCoreInfo* core,
                                  ConnectionInfo** connection, uint32_t openMode) {
    if (camera == nullptr || core == nullptr) {
        ReportFailure(connection, MdError_NullArgument);
        return nullptr;
    }
    // The core host pointer's value is the logger's device tag.
    MdLogUtil logger(reinterpret_cast<uint64_t>(core->CoreHost), core->LogMask);
    logger.OutputMdLogFile(MdLog_Usb, "Connect(%s)", MdLogText(camera->Model));
    auto* standIn = new stand_in::StandInConnection(logger);
#ifdef FAKE_IP_ADAPTOR
    standIn->trReset();
    if (core->CoreHost != nullptr) {
        core->CoreHost->SetConnection(standIn);
    }
    // The loop waits at most 5 s in 5 ms steps, so Connect still returns if no cancel arrives.
    if (openMode == kOpenModeWaitForCancel) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!standIn->predLoss() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (standIn->predLoss()) {
        delete standIn;
        return nullptr;
    }
    MdCopyFieldText(camera->Uuid, "00000000-0000-0000-0000-000000000001");
    if (connection != nullptr && *connection != nullptr) {
        // The copy is limited to the camera field's size, so the source is read no further than
        // that field.
        MdCopyFieldText((*connection)->Uuid, camera->Uuid, sizeof camera->Uuid);
        (*connection)->ConnectionStatus = 1;
    }
#else
    (void)openMode;
#endif
    logger.OutputMdLogFile(MdLog_Info, "Connect.");
    return standIn;
}

}  // namespace

// Init and Release hold no state and always report success with 1.
MD_ADAPTOR_EXPORT int32_t Init() {
    return 1;
}

MD_ADAPTOR_EXPORT int32_t Release() {
    return 1;
}

MD_ADAPTOR_EXPORT int32_t GetAdaptorName(char* buffer, uint64_t length) {
    return MdCopyExportText(buffer, length, kAdaptorName);
}

MD_ADAPTOR_EXPORT int32_t GetConnectionTypeName(char* buffer, uint64_t length) {
    return MdCopyExportText(buffer, length, kConnectionType);
}

// The records are returned through list, and the caller must hand them back to ReleaseEnum with
// the same count. A null list returns 0 and allocates nothing.
MD_ADAPTOR_EXPORT int32_t EnumCameraObjects(CameraObjectInfo** list, int32_t searchSeconds,
                                            uint32_t logMask) {
    if (list == nullptr) {
        return 0;
    }
    MdLogUtil logger(0, logMask);
    // The trailing () value-initialises every record, so the fields FillRecord skips are zero and
    // IdMemory starts out null.
    auto* records = new CameraObjectInfo[kCameraCount]();
    for (int i = 0; i < kCameraCount; ++i) {
        FillRecord(records[i], i + 1);
        logger.OutputMdLogFile(MdLog_Info, "device found: %s", records[i].Model);
    }
    *list = records;
    return kCameraCount;
}

// Each record's IdMemory is freed before the array, for the first count records. count must not
// exceed the array that was allocated. A null list still returns 1.
MD_ADAPTOR_EXPORT int32_t ReleaseEnum(CameraObjectInfo* list, uint32_t count) {
    if (list == nullptr) {
        return 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        delete[] list[i].IdMemory;
        list[i].IdMemory = nullptr;
    }
    delete[] list;
    return 1;
}

// The caller's pointer is deleted and set to null, so a second call returns 0 instead of deleting
// twice.
MD_ADAPTOR_EXPORT int32_t ReleaseConnection(IDeviceConnection** connection) {
    if (connection == nullptr || *connection == nullptr) {
        return 0;
    }
#ifdef FAKE_IP_ADAPTOR
    (*connection)->trKill();
#else
    (*connection)->Terminate();
#endif
    delete *connection;
    *connection = nullptr;
    return 1;
}

#ifdef FAKE_IP_ADAPTOR

MD_ADAPTOR_EXPORT IDeviceConnection* Connect(CameraObjectInfo* camera, MdCoreInfo* core,
                                             ConnectionInfo** connection, uint32_t openMode,
                                             const char* sshUser, const char* sshPassword,
                                             const char* fingerprint, uint32_t fingerprintLength,
                                             int32_t preferredPtpIpPort,
                                             int32_t preferredHttpPort) {
    // A null core returns before ConnectStandIn, so in the IP build no Result is written for it.
    if (core == nullptr) {
        return nullptr;
    }
    return ConnectStandIn(camera, core, connection, openMode);
}

// The function polls the core host for a published connection every 33 ms until a 1500 ms
// deadline. It returns 1 after calling trKill on the first connection found, or 0 if none
// appeared.
MD_ADAPTOR_EXPORT int32_t CancelConnection(bool cancel, MdCoreInfo* core) {
    if (!cancel) {
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < deadline) {
        IDeviceConnection* pending = core != nullptr && core->CoreHost != nullptr
                                         ? core->CoreHost->GetConnection()
                                         : nullptr;
        if (pending != nullptr) {
            pending->trKill();
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    return 0;
}

// Only 4-byte addresses are accepted. The record is an array of one, named from the dotted
// address, and is released through ReleaseEnum with count 1.
MD_ADAPTOR_EXPORT CameraObjectInfo* GetCameraObjectInfofromDetector(const uint8_t* address,
                                                                    int32_t size) {
    if (address == nullptr || size != 4) {
        return nullptr;
    }
    auto* record = new CameraObjectInfo[1]();
    FillRecord(*record, 1);
    char name[64];
    std::snprintf(name, sizeof name, "Camera at %d.%d.%d.%d", address[0], address[1], address[2],
                  address[3]);
    MdCopyFieldText(record->Name, name);
    return record;
}

MD_ADAPTOR_EXPORT uint32_t GetFingerprint(uint32_t address, char* buffer, uint32_t* length) {
    static constexpr char kFingerprint[] = "c3RhbmQtaW4gaG9zdCBrZXkgZmluZ2VycHJpbnQgISE=";
    static_assert(sizeof kFingerprint - 1 == 44);
    if (buffer == nullptr || length == nullptr) {
        return MdError_SshFingerprintFailed;
    }
    // Exactly 44 bytes are copied and no terminator, so the caller's buffer must hold 44 bytes and
    // already be zeroed if it is used as a C string.
    std::memcpy(buffer, kFingerprint, 44);
    *length = 44;
    return MdError_None;
}

#else

// The USB Connect takes no core-host or SSH arguments and hands everything to ConnectStandIn.
MD_ADAPTOR_EXPORT IDeviceConnection* Connect(CameraObjectInfo* camera, MdCoreInfo* core,
                                             ConnectionInfo** connection, uint32_t openMode) {
    return ConnectStandIn(camera, core, connection, openMode);
}

// The USB CancelConnection takes no arguments and always reports 1.
MD_ADAPTOR_EXPORT int32_t CancelConnection() {
    return 1;
}

#endif
