// The nine C entries of the USB adaptor. No state is kept between calls: every enumeration and
// every connection builds its own objects.
#include <cstring>
#include <memory>
#include <string>

#include "adaptor_common/MdCameraList.h"
#include "adaptor_common/MdContract.h"
#include "adaptor_common/MdTextCopy.h"
#include "ptp_usb/DeviceConnectionPTP.h"
#include "ptp_usb/PTPCameraBrowser.h"
#include "xp/XpCommonLib.h"

using namespace qalo_mandek;

namespace {

constexpr char kAdaptorName[] = "Ov_PTP_USB";
constexpr char kConnectionType[] = "USB";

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
    return MdCopyExportText(buffer, length, kConnectionType);
}

MD_ADAPTOR_EXPORT int32_t EnumCameraObjects(CameraObjectInfo** list, int32_t searchSeconds,
                                            uint32_t logMask) {
    PTPCameraBrowser browser;
    auto cameras = browser.BrowserConnectedDevices(logMask);
    if (!cameras || list == nullptr) {
        return 0;
    }
    const auto count = static_cast<uint32_t>(cameras->size());
    CameraObjectInfo* records = MdNewCameraObjectList(count);
    for (uint32_t i = 0; i < count; ++i) {
        const PTPCamera& camera = *(*cameras)[i];
        CameraObjectInfo& r = records[i];
        MdCopyFieldText(r.ConnectionTypeName, kConnectionType);
        // The product string byte for byte; the zeroed field keeps a terminator when it fits.
        const std::string name = camera.GetCameraName();
        std::memcpy(r.Model, name.data(), std::min(name.size(), sizeof(r.Model)));
        r.UsbPid = static_cast<uint16_t>(camera.GetCameraPid());
        const std::string id = camera.GetCameraID();
        MdSetCameraId(r, MdIdType_UsbSerialNumber, reinterpret_cast<const uint8_t*>(id.c_str()),
                      static_cast<uint32_t>(id.size() + 1));
        MdCopyFieldText(r.AdaptorName, kAdaptorName);
    }
    *list = records;
    return static_cast<int32_t>(count);
}

MD_ADAPTOR_EXPORT int32_t ReleaseEnum(CameraObjectInfo* list, uint32_t count) {
    return MdReleaseCameraObjectList(list, count);
}

MD_ADAPTOR_EXPORT IDeviceConnection* Connect(CameraObjectInfo* camera, MdCoreInfo* core,
                                             ConnectionInfo** connection, uint32_t openMode) {
    auto device = std::make_unique<DeviceConnectionPTP>();
    const MdError rc = device->Connect(camera, core, openMode);
    if (rc == MdError_None) {
        return device.release();
    }
    if (connection != nullptr && *connection != nullptr) {
        (*connection)->Result = static_cast<int32_t>(rc);
    }
    device->Terminate();
    return nullptr;
}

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
