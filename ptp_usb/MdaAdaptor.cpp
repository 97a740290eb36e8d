// The USB adaptor's exported entries. No state is kept between calls: every enumeration and
// every connection builds its own objects.

#include <new>
#include <string>

#include "adaptor_common/MdCameraList.h"
#include "adaptor_common/MdExports.h"
#include "adaptor_common/MdTextCopy.h"
#include "ptp_usb/DeviceConnectionPTP.h"
#include "ptp_usb/PTPCameraBrowser.h"
#include "xp/XpCommonLib.h"

using namespace qalo_mandek;

namespace {

// Both names are returned by the name exports and also written into each enumerated record, so a
// record always matches the exports.
constexpr const char* kAdaptorName = "Ov_PTP_USB";
constexpr const char* kConnectionTypeName = "USB";

// The PID is cut to 16 bits. The serial is passed as size() + 1 bytes, so the terminating NUL of
// c_str() becomes part of the camera ID.
void FillRecord(const PTPCamera& camera, CameraObjectInfo& record) {
    MdCopyFieldText(record.ConnectionTypeName, kConnectionTypeName);
    const std::string name = camera.GetCameraName();
    MdCopyFieldText(record.Model, name.c_str(), name.size());
    record.UsbPid = static_cast<uint16_t>(camera.GetCameraPid());
    const std::string serial = camera.GetCameraID();
    MdSetCameraId(record, MdIdType_UsbSerialNumber,
                  reinterpret_cast<const uint8_t*>(serial.c_str()),
                  static_cast<uint32_t>(serial.size() + 1));
    MdCopyFieldText(record.AdaptorName, kAdaptorName);
}

}  // namespace

MD_ADAPTOR_EXPORT int32_t Init() {
    XpCommonLibInit();
    return 1;
}

MD_ADAPTOR_EXPORT int32_t Release() {
    return 1;
}

MD_ADAPTOR_EXPORT int32_t GetAdaptorName(char* buffer, uint64_t length) {
    return MdCopyExportText(buffer, length, kAdaptorName);
}

MD_ADAPTOR_EXPORT int32_t GetConnectionTypeName(char* buffer, uint64_t length) {
    return MdCopyExportText(buffer, length, kConnectionTypeName);
}

// searchSeconds is ignored, and only devices already connected are listed. With a null list, no
// cameras or any exception, the call returns 0 and leaves *list unwritten; every exception is
// logged as running out of memory. Otherwise the records belong to the caller until ReleaseEnum.
MD_ADAPTOR_EXPORT int32_t EnumCameraObjects(CameraObjectInfo** list, int32_t /*searchSeconds*/,
                                            uint32_t logMask) {
    if (list == nullptr) {
        return 0;
    }
    try {
        PTPCameraBrowser browser;
        const auto cameras = browser.BrowserConnectedDevices(logMask);
        if (cameras == nullptr || cameras->empty()) {
            return 0;
        }
        const auto count = static_cast<uint32_t>(cameras->size());
        CameraObjectInfo* records = MdNewCameraObjectList(count);
        for (uint32_t i = 0; i < count; ++i) {
            FillRecord(*(*cameras)[i], records[i]);
        }
        *list = records;
        return static_cast<int32_t>(count);
    } catch (...) {
        MdLogUtil(0, logMask).OutputMdLogFile(MdLog_Error, "Enumeration failed: out of memory.");
        return 0;
    }
}

MD_ADAPTOR_EXPORT int32_t ReleaseEnum(CameraObjectInfo* list, uint32_t count) {
    return MdReleaseCameraObjectList(list, count);
}

// A failed connection is terminated and deleted here, so the host never gets a half-open one. Its
// error goes into (*connectionInfo)->Result when that record exists; this is MdError_NoMemory when
// the object could not even be built.
MD_ADAPTOR_EXPORT IDeviceConnection* Connect(CameraObjectInfo* camera, MdCoreInfo* core,
                                             ConnectionInfo** connectionInfo, uint32_t openMode) {
    uint32_t result = MdError_NoMemory;
    DeviceConnectionPTP* connection = new (std::nothrow) DeviceConnectionPTP();
    if (connection != nullptr) {
        try {
            result = connection->Connect(camera, core, openMode);
        } catch (...) {
            result = MdError_NoMemory;
        }
        if (result == 0) {
            return connection;
        }
        connection->Terminate();
        delete connection;
    }
    if (connectionInfo != nullptr && *connectionInfo != nullptr) {
        (*connectionInfo)->Result = static_cast<int32_t>(result);
    }
    return nullptr;
}

// After the connection is terminated and deleted, the host's pointer is set to null. A second
// release through that same pointer then returns 0 instead of deleting twice.
MD_ADAPTOR_EXPORT int32_t ReleaseConnection(IDeviceConnection** connection) {
    if (connection == nullptr || *connection == nullptr) {
        return 0;
    }
    (*connection)->Terminate();
    delete *connection;
    *connection = nullptr;
    return 1;
}

MD_ADAPTOR_EXPORT int32_t CancelConnection() {
    return 1;
}
