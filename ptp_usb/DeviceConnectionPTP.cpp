#include "ptp_usb/DeviceConnectionPTP.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adaptor_common/MdResponseMapping.h"
#include "ptp_usb/PTPCameraBrowser.h"
#include "ptp_usb/PtpDataSets.h"

using namespace qalo_mandek;

namespace {

constexpr uint32_t kRequestFixed = sizeof(tagPTPVendorDataIn);
constexpr uint32_t kResponseFixed = sizeof(tagPTPVendorDataOut);
constexpr uint32_t kMaxParams = 5;
// The ObjectInfo is read far enough for a Filename of 255 units and the dates behind it.
constexpr uint32_t kObjectInfoLimit = 1024;
constexpr uint32_t kOperationListLimit = 16384;
constexpr uint32_t kDeviceInfoLimit = 2048;
constexpr uint32_t kConnectPhaseSize = 8;
constexpr uint32_t kDefaultProtocolVersion = 300;
constexpr uint32_t kTwoParamExtInfoFrom = 310;

constexpr uint16_t kGetDeviceInfo = 0x1001, kGetStorageIDs = 0x1004, kGetObjectHandles = 0x1007,
                   kGetObjectInfo = 0x1008, kGetObject = 0x1009, kSendObject = 0x100D,
                   kGetPartialObject = 0x101B, kVendorConnect = 0x9201, kGetExtDeviceInfo = 0x9202,
                   kSetProperty = 0x9205, kSendCommand = 0x9207, kGetAllProperties = 0x9209,
                   kSetFtpPassword = 0x920F, kGetPartialLargeObject = 0x9211,
                   kSetContentsTransferMode = 0x9212, kSetSdkInfo = 0x9214,
                   kGetDisplayStringList = 0x9215, kGetVendorCodeVersion = 0x9216,
                   kGetFtpJobList = 0x9217, kControlFtpJobList = 0x9218, kUploadData = 0x921A,
                   kControlUploadData = 0x921B, kGetFtpSettingList = 0x921F,
                   kSetFtpSettingList = 0x9220, kGetLensInfo = 0x9223,
                   kGetOperationResultsSupported = 0x922F, kControlMonitoring = 0x9230,
                   kGetPresetInfoList = 0x9231, kGetObjectPropValue = 0x9803,
                   kGetObjectPropList = 0x9805;

// The C allocator's zero-filled memory, freed with it.
struct CFree {
    void operator()(void* p) const { std::free(p); }
};
using CMemory = std::unique_ptr<uint8_t, CFree>;

}  // namespace

struct DeviceConnectionPTP::Exchange {
    int result = MdError_TransactionFailed;  // the transaction layer's result
    uint16_t code = 0;                       // the response code received so far
    uint32_t params[5] = {};
    int32_t received = 0;
    bool ok() const { return result == 0 && code == PtpResponse_OK; }
};

DeviceConnectionPTP::DeviceConnectionPTP() = default;

DeviceConnectionPTP::~DeviceConnectionPTP() {
    Terminate();
}

int DeviceConnectionPTP::Terminate() {
    if (camera_) {
        camera_->closeCameraDevice();
        camera_->Terminate();
        camera_.reset();
    }
    return 0;
}

DeviceConnectionPTP::Exchange DeviceConnectionPTP::exchange(uint16_t op, const uint32_t* params,
                                                            uint32_t count, uint32_t phase,
                                                            const uint8_t* out, uint32_t outSize,
                                                            uint8_t* in, uint32_t inSize) {
    Exchange ex;
    if (!camera_ || uint64_t{outSize} + kRequestFixed > UINT32_MAX ||
        uint64_t{inSize} + kResponseFixed > UINT32_MAX) {
        return ex;
    }
    CMemory request(static_cast<uint8_t*>(std::calloc(1, kRequestFixed + outSize)));
    CMemory response(static_cast<uint8_t*>(std::calloc(1, kResponseFixed + inSize)));
    if (!request || !response) {
        return ex;
    }
    auto* req = reinterpret_cast<tagPTPVendorDataIn*>(request.get());
    req->OpCode = op;
    req->NumParams = std::min(count, kMaxParams);
    for (uint32_t i = 0; i < req->NumParams; ++i) {
        req->Params[i] = params[i];
    }
    req->NextPhase = phase;
    if (outSize > 0) {
        std::memcpy(request.get() + kRequestFixed, out, outSize);
    }
    tagCAutoCoTaskMem reqMem{request.get(), kRequestFixed + outSize};
    tagCAutoCoTaskMem respMem{response.get(), kResponseFixed + inSize};
    uint32_t written = 0;
    ex.result = camera_->escapeCommand(reqMem, respMem, written, &ex.received);
    const auto* resp = reinterpret_cast<const tagPTPVendorDataOut*>(response.get());
    ex.code = resp->ResponseCode;
    for (uint32_t i = 0; i < 5; ++i) {
        ex.params[i] = resp->Params[i];
    }
    if (ex.ok() && in != nullptr && inSize > 0) {
        // The received data, then the zeros of the area behind them.
        std::memcpy(in, response.get() + kResponseFixed, inSize);
    }
    return ex;
}

MdError DeviceConnectionPTP::readDataFromPlatformPTPLibrary(uint16_t op, const uint32_t* params,
                                                            uint32_t count, uint32_t size,
                                                            uint8_t* buffer, int32_t* received) {
    if (params == nullptr || (buffer == nullptr && size > 0)) {
        return MdError_NullArgument;
    }
    const Exchange ex = exchange(op, params, count, NextPhaseRead, nullptr, 0, buffer, size);
    if (received != nullptr) {
        *received = ex.received;
    }
    if (ex.ok()) {
        if (op == kGetVendorCodeVersion) {
            vendorCodeVersion_ = ex.params[0];
        }
        return MdError_None;
    }
    return MdUsbReadFailure(count > 0 ? params[0] : 0, ex.code);
}

template <typename T>
MdError DeviceConnectionPTP::setDataToPlatformPTPLibrary(uint16_t op, const uint32_t* params,
                                                         uint32_t count, T value) {
    uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    }
    return setDataToPlatformPTPLibraryStr(op, params, count, bytes, sizeof(T));
}

MdError DeviceConnectionPTP::setDataToPlatformPTPLibraryStr(uint16_t op, const uint32_t* params,
                                                            uint32_t count, const uint8_t* bytes,
                                                            uint32_t byteCount) {
    if (params == nullptr || (bytes == nullptr && byteCount > 0)) {
        return MdError_NullArgument;
    }
    const Exchange ex = exchange(op, params, count, NextPhaseWrite, bytes, byteCount, nullptr, 0);
    if (ex.ok()) {
        return MdError_None;
    }
    return ex.code == PtpResponse_DeviceBusy ? MdError_DeviceBusy : MdError_ValueWriteFailed;
}

MdError DeviceConnectionPTP::setValue(uint16_t op, uint32_t* params, uint32_t count, uint32_t type,
                                      uint64_t value) {
    switch (MdDataTypeWidth(type)) {
        case 1:
            return setDataToPlatformPTPLibrary<uint8_t>(op, params, count,
                                                        static_cast<uint8_t>(value));
        case 2:
            return setDataToPlatformPTPLibrary<uint16_t>(op, params, count,
                                                         static_cast<uint16_t>(value));
        case 4:
            return setDataToPlatformPTPLibrary<uint32_t>(op, params, count,
                                                         static_cast<uint32_t>(value));
        case 8:
            return setDataToPlatformPTPLibrary<uint64_t>(op, params, count, value);
        default:
            return MdError_UnknownDataType;
    }
}

MdError DeviceConnectionPTP::write(MdOperation operation, uint16_t op,
                                   std::initializer_list<uint32_t> params, const uint8_t* bytes,
                                   uint32_t byteCount, Exchange* answer) {
    if (bytes == nullptr && byteCount > 0) {
        return MdError_NullArgument;
    }
    const Exchange ex = exchange(op, params.begin(), static_cast<uint32_t>(params.size()),
                                 NextPhaseWrite, bytes, byteCount, nullptr, 0);
    if (answer != nullptr) {
        *answer = ex;
    }
    if (ex.ok()) {
        return MdError_None;
    }
    const uint32_t first = params.size() > 0 ? *params.begin() : 0;
    return MdUsbFailure(operation, first, ex.code).value_or(MdError_WriteFailed);
}

MdError DeviceConnectionPTP::readWhileAnswering(uint16_t op, const uint32_t* params, uint32_t count,
                                                uint32_t size, uint8_t* buffer, int32_t* received) {
    if (readDataFromPlatformPTPLibrary(op, params, count, size, buffer, received) == MdError_None) {
        return MdError_None;
    }
    return MdUsbPropertyReadFailure(camera_ && camera_->IsConnected());
}

// ---- Connect

MdError DeviceConnectionPTP::createDevice(const CameraObjectInfo& record,
                                          std::unique_ptr<PTPCamera>& camera) {
    camera.reset();
    if (record.IdMemory == nullptr) {
        return MdError_DeviceNotFound;
    }
    // The id block is text within IdSize; it need not carry its terminator.
    const auto* id = reinterpret_cast<const char*>(record.IdMemory);
    const std::string wantedId(id, strnlen(id, record.IdSize));
    const std::string wantedModel(record.Model, strnlen(record.Model, sizeof(record.Model)));
    PTPCameraBrowser browser;
    auto cameras = browser.BrowserConnectedDevices(0);
    if (cameras) {
        for (const auto& listed : *cameras) {
            if (listed->GetCameraName() == wantedModel && listed->GetCameraID() == wantedId) {
                camera = std::make_unique<PTPCamera>(*listed);  // the last match wins
            }
        }
    }
    return camera ? MdError_None : MdError_DeviceNotFound;
}

MdError DeviceConnectionPTP::getExtDeviceInfo(uint32_t version) {
    const uint32_t params[2] = {version, 1};
    const uint32_t count = vendorCodeVersion_ < kTwoParamExtInfoFrom ? 1 : 2;
    std::vector<uint8_t> reply(kOperationListLimit);
    const MdError rc = readWhileAnswering(kGetExtDeviceInfo, params, count, kOperationListLimit,
                                          reply.data(), nullptr);
    if (rc == MdError_None) {
        camera_->SetProxyVersion(static_cast<int32_t>(reply[0] | reply[1] << 8));
    }
    return rc;
}

MdError DeviceConnectionPTP::Connect(const CameraObjectInfo* record, const MdCoreInfo* core,
                                     uint32_t mode) {
    if (record == nullptr || core == nullptr) {
        return MdError_NullArgument;
    }
    logger_ = MdLogUtil(*core);
    const std::string idText =
        record->IdMemory != nullptr
            ? std::string(reinterpret_cast<const char*>(record->IdMemory),
                          strnlen(reinterpret_cast<const char*>(record->IdMemory), record->IdSize))
            : std::string();
    logger_.OutputMdLogFile(MdLog_Usb, "Connect(%s)", idText.c_str());
    std::unique_ptr<PTPCamera> found;
    if (const MdError rc = createDevice(*record, found); rc != MdError_None) {
        return rc;
    }
    camera_ = std::move(found);
    camera_->setlogger(&logger_);
    if (const int rc = camera_->openCameraDevice(mode); rc != 0) {
        return static_cast<MdError>(rc);
    }
    for (uint32_t phase : {1u, 2u}) {
        const uint32_t params[3] = {phase, 0, 0};
        uint8_t ignored[kConnectPhaseSize];
        if (readDataFromPlatformPTPLibrary(kVendorConnect, params, 3, sizeof(ignored), ignored,
                                           nullptr) != MdError_None) {
            return MdError_OpenFailed;
        }
    }
    std::vector<uint8_t> info(kDeviceInfoLimit);
    int32_t infoLength = 0;
    const uint32_t none[1] = {0};
    if (readDataFromPlatformPTPLibrary(kGetDeviceInfo, none, 0, kDeviceInfoLimit, info.data(),
                                       &infoLength) != MdError_None) {
        logger_.OutputMdLogFile(MdLog_Info, "Operation code could not be obtained.");
    } else if (infoLength > 0) {
        deviceInfo_.assign(info.begin(),
                           info.begin() + std::min<int32_t>(infoLength, kDeviceInfoLimit));
        using ptp_data_sets::VendorSupport;
        switch (ptp_data_sets::FindOperation(deviceInfo_.data(), deviceInfo_.size(),
                                             kGetVendorCodeVersion)) {
            case VendorSupport::NoExtension:
                logger_.OutputMdLogFile(MdLog_Request, "No extensions are supported.");
                break;
            case VendorSupport::Listed: {
                std::vector<uint8_t> scratch(kOperationListLimit);
                if (const MdError rc =
                        readWhileAnswering(kGetVendorCodeVersion, none, 1, kOperationListLimit,
                                           scratch.data(), nullptr);
                    rc != MdError_None) {
                    return rc;
                }
                break;
            }
            default:
                break;
        }
    }
    const uint32_t version =
        record->ProtocolVersion != 0 ? record->ProtocolVersion : kDefaultProtocolVersion;
    if (const MdError rc = getExtDeviceInfo(version); rc != MdError_None) {
        return rc;
    }
    const uint32_t phase3[3] = {3, 0, 0};
    uint8_t ignored[kConnectPhaseSize];
    if (readDataFromPlatformPTPLibrary(kVendorConnect, phase3, 3, sizeof(ignored), ignored,
                                       nullptr) != MdError_None) {
        return MdError_OpenFailed;
    }
    logger_.OutputMdLogFile(MdLog_Info, "Connect.");
    return MdError_None;
}

// ---- Fixed answers

MdError DeviceConnectionPTP::RefProxyVersion(uint32_t& version) {
    version = camera_ ? camera_->RefProxyVersion() : 0;
    return MdError_None;
}

MdError DeviceConnectionPTP::RefDeviceInfo(uint8_t** data, int32_t* length) {
    if (deviceInfo_.empty() || data == nullptr || length == nullptr) {
        return MdError_NoDeviceInfo;
    }
    *data = deviceInfo_.data();
    *length = static_cast<int32_t>(deviceInfo_.size());
    return MdError_None;
}

MdError DeviceConnectionPTP::SetPartialBlockSize(uint32_t size) {
    partialBlockSize_ = size;
    return MdError_None;
}

void DeviceConnectionPTP::GetCoreSettings(MdCoreSettings* settings, uint32_t mode) {
    if (settings == nullptr) {
        return;
    }
    settings->Field00 = mode == 1 ? 250 : 30;
    settings->Field18 = 10;
    settings->Field20 = 1;
    settings->Field38 = mode == 1 ? 2000 : 1000;
}

void DeviceConnectionPTP::SetEventHandler(void* user, DeviceEventHandler handler) {
    if (camera_) {
        camera_->SetEventHandler(user, handler);
    }
}

// ---- Properties and commands

MdError DeviceConnectionPTP::GetProperty(uint32_t bufferSize, uint8_t* buffer) {
    logger_.OutputMdLogFile(MdLog_Request, "Start to get property on device connection.");
    const uint32_t none[1] = {0};
    const MdError rc = readWhileAnswering(kGetAllProperties, none, 0, bufferSize, buffer, nullptr);
    logger_.OutputMdLogFile(MdLog_Request, "End to get image property on device connection.");
    return rc;
}

MdError DeviceConnectionPTP::GetAllProperties(uint32_t* params, uint32_t paramCount,
                                              uint32_t bufferSize, uint8_t* buffer) {
    logger_.OutputMdLogFile(MdLog_Request, "Start to get property (all) on device connection.");
    const MdError rc = readDataFromPlatformPTPLibrary(kGetAllProperties, params, paramCount,
                                                      bufferSize, buffer, nullptr);
    logger_.OutputMdLogFile(MdLog_Request, "End to get image property (all) on device connection.");
    return rc == MdError_None ? rc : MdError_ReadFailed;
}

MdError DeviceConnectionPTP::SetProperty(uint32_t* params, uint32_t paramCount, MdDataType type,
                                         uint64_t value) {
    return setValue(kSetProperty, params, paramCount, type, value);
}

MdError DeviceConnectionPTP::SendCommond(uint32_t* params, uint32_t paramCount, MdDataType type,
                                         uint64_t value) {
    return setValue(kSendCommand, params, paramCount, type, value);
}

MdError DeviceConnectionPTP::SetPropertySTR(uint32_t* params, uint32_t paramCount,
                                            uint32_t byteCount, uint8_t* bytes) {
    return setDataToPlatformPTPLibraryStr(kSetProperty, params, paramCount, bytes, byteCount);
}

MdError DeviceConnectionPTP::SetContentsTransferMode(uint32_t mode) {
    if (!camera_) {
        return MdError_WriteFailed;
    }
    const uint32_t params[3] = {2, mode, mode == 0 ? 1u : 0u};
    const Exchange ex =
        exchange(kSetContentsTransferMode, params, 3, NextPhaseNone, nullptr, 0, nullptr, 0);
    if (ex.result != 0) {
        logger_.OutputMdLogFile(MdLog_Info,
                                "MTP_OC_VNDRSetContentsTransferMode(0x9212) fails. err=0x%04X",
                                static_cast<unsigned>(ex.result));
    }
    return static_cast<MdError>(ex.result);
}

MdError DeviceConnectionPTP::SetRemoteSDKInfo(uint8_t* record) {
    constexpr uint32_t kRecordSize = 16 + 16 + 4 + 2;
    if (record == nullptr) {
        return MdError_NullArgument;
    }
    return write(MdOperation::SetRemoteSDKInfo, kSetSdkInfo, {}, record, kRecordSize);
}

// ---- Lists

MdError DeviceConnectionPTP::vendorListRead(uint16_t op, const uint32_t* params, uint32_t count,
                                            uint32_t bufferSize, uint8_t* buffer, uint64_t* length,
                                            const char* failureFormat) {
    int32_t received = 0;
    const MdError rc =
        readDataFromPlatformPTPLibrary(op, params, count, bufferSize, buffer, &received);
    if (rc != MdError_None) {
        logger_.OutputMdLogFile(MdLog_Info, failureFormat, static_cast<unsigned>(rc));
        return rc;
    }
    if (length != nullptr) {
        *length = static_cast<uint64_t>(static_cast<int64_t>(received));
    }
    return MdError_None;
}

MdError DeviceConnectionPTP::listRead(uint16_t op, const uint32_t* params, uint32_t count,
                                      uint32_t bufferSize, uint8_t* buffer, int32_t* length,
                                      const char* failureFormat) {
    int32_t received = 0;
    const MdError rc =
        readDataFromPlatformPTPLibrary(op, params, count, bufferSize, buffer, &received);
    if (rc != MdError_None || received <= 0) {
        logger_.OutputMdLogFile(MdLog_Info, failureFormat, static_cast<unsigned>(rc), received);
        return MdError_ReadFailed;
    }
    if (length != nullptr) {
        *length = received;
    }
    return MdError_None;
}

MdError DeviceConnectionPTP::GetStorageIDs(uint32_t bufferSize, uint8_t* buffer) {
    const uint32_t none[1] = {0};
    return listRead(kGetStorageIDs, none, 0, bufferSize, buffer, nullptr,
                    "PTP_OC_GetStorageIDs(0x1004) fails. err=0x%04X, rdlen=%d");
}

MdError DeviceConnectionPTP::GetObjectHandles(uint32_t storageId, uint32_t objectFormat,
                                              uint32_t parentHandle, uint32_t bufferSize,
                                              uint8_t* buffer, int32_t* length) {
    const uint32_t params[3] = {storageId, objectFormat, parentHandle};
    return listRead(kGetObjectHandles, params, 3, bufferSize, buffer, length,
                    "PTP_OC_GetObjectHandles(0x1007) fails. err=0x%04X, rdlen=%d");
}

MdError DeviceConnectionPTP::GetObjectPropValue(uint32_t objectHandle, uint32_t propertyCode,
                                                uint32_t bufferSize, uint8_t* buffer,
                                                int32_t* length) {
    const uint32_t params[2] = {objectHandle, propertyCode};
    return listRead(kGetObjectPropValue, params, 2, bufferSize, buffer, length,
                    "MTP_OC_GetObjectPropValue(0x9803) fails. err=0x%04X, rdlen=%d");
}

MdError DeviceConnectionPTP::GetObjectPropList(uint32_t* params, uint32_t paramCount,
                                               uint32_t bufferSize, uint8_t* buffer,
                                               int32_t* length) {
    if (params == nullptr) {
        return MdError_ReadFailed;
    }
    return listRead(kGetObjectPropList, params, paramCount, bufferSize, buffer, length,
                    "GetObjectPropList(0x9805) fails. err=0x%04X, rdlen=%d");
}

MdError DeviceConnectionPTP::GetOperationResultsSupported(uint8_t* buffer, uint32_t* length) {
    std::vector<uint8_t> scratch(kOperationListLimit);
    int32_t received = 0;
    const uint32_t none[1] = {0};
    if (readDataFromPlatformPTPLibrary(kGetOperationResultsSupported, none, 0, kOperationListLimit,
                                       scratch.data(), &received) != MdError_None) {
        logger_.OutputMdLogFile(MdLog_Info, "Operation code could not be obtained.");
        return MdError_ReadFailed;
    }
    const uint32_t n = static_cast<uint32_t>(std::clamp<int32_t>(received, 0, kOperationListLimit));
    if (buffer != nullptr && n != 0) {
        std::memcpy(buffer, scratch.data(), n);
        if (length != nullptr) {
            *length = n;
        }
    }
    return MdError_None;
}

MdError DeviceConnectionPTP::GetDisplayStringList(uint32_t listKind, uint32_t bufferSize,
                                                  uint8_t* buffer, uint64_t* length) {
    const uint32_t params[1] = {listKind};
    return vendorListRead(kGetDisplayStringList, params, 1, bufferSize, buffer, length,
                          "PTP_OC_VNDRGetDisplayStringList(0x9215) fails. err=0x%04X");
}

MdError DeviceConnectionPTP::GetLensInfo(uint32_t informationKind, uint32_t bufferSize,
                                         uint8_t* buffer, uint64_t* length) {
    const uint32_t params[1] = {informationKind};
    return vendorListRead(kGetLensInfo, params, 1, bufferSize, buffer, length,
                          "PTP_OC_VNDRGetLensInformation(0x9223) fails. err=0x%04X");
}

MdError DeviceConnectionPTP::GetFTPSettingList(uint32_t bufferSize, uint8_t* buffer,
                                               uint64_t* length) {
    const uint32_t none[1] = {0};
    return vendorListRead(kGetFtpSettingList, none, 0, bufferSize, buffer, length,
                          "PTP_OC_VNDRGetFTPSettingList(0x921F) fails. err=0x%04X");
}

MdError DeviceConnectionPTP::GetFTPJobList(uint32_t bufferSize, uint8_t* buffer, uint64_t* length) {
    const uint32_t params[1] = {0};
    return vendorListRead(kGetFtpJobList, params, 1, bufferSize, buffer, length,
                          "PTP_OC_VNDRGetFTPJobList(0x9217) fails. err=0x%04X");
}

MdError DeviceConnectionPTP::GetPresetInfoList(uint32_t bufferSize, uint8_t* buffer,
                                               uint64_t* length) {
    const uint32_t none[1] = {0};
    return vendorListRead(kGetPresetInfoList, none, 0, bufferSize, buffer, length,
                          "PTP_OC_VNDRGetPresetInfoList(0x9231) fails. err=0x%04X");
}

// ---- Writes

MdError DeviceConnectionPTP::SetFTPSettingList(uint8_t* bytes, uint32_t byteCount) {
    return write(MdOperation::SetFTPSettingList, kSetFtpSettingList, {}, bytes, byteCount);
}

MdError DeviceConnectionPTP::ControlUploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) {
    return write(MdOperation::ControlUploadData, kControlUploadData, {param}, bytes, byteCount);
}

MdError DeviceConnectionPTP::UploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) {
    return write(MdOperation::UploadData, kUploadData, {param}, bytes, byteCount);
}

MdError DeviceConnectionPTP::AddFTPJobList(uint8_t* bytes, uint32_t byteCount) {
    return write(MdOperation::AddFTPJobList, kControlFtpJobList, {1}, bytes, byteCount);
}

MdError DeviceConnectionPTP::DeleteSuspendResumeFTPJobList(MdFTPJobListControlType controlType,
                                                           MdFTPJobListDeleteType deleteType,
                                                           uint8_t* bytes, uint32_t byteCount) {
    if (controlType == MdFTPJobListControlType_Delete) {
        return write(MdOperation::DeleteSuspendResumeFTPJobList, kControlFtpJobList,
                     {static_cast<uint32_t>(controlType), static_cast<uint32_t>(deleteType)}, bytes,
                     byteCount);
    }
    return write(MdOperation::DeleteSuspendResumeFTPJobList, kControlFtpJobList,
                 {static_cast<uint32_t>(controlType)}, bytes, byteCount);
}

MdError DeviceConnectionPTP::UploadSetupFile(uint8_t* bytes, uint32_t byteCount) {
    return write(MdOperation::UploadSetupFile, kSendObject, {MdHandle_SetupFile}, bytes, byteCount);
}

MdError DeviceConnectionPTP::UploadFTPTransferSettingFile(uint8_t* bytes, uint32_t byteCount) {
    return write(MdOperation::UploadFTPTransferSettingFile, kSendObject,
                 {MdHandle_FtpTransferSettingFile}, bytes, byteCount);
}

MdError DeviceConnectionPTP::SetFTPSettingFilePassword(uint8_t* bytes, uint32_t byteCount) {
    return write(MdOperation::SetFTPSettingFilePassword, kSetFtpPassword, {1}, bytes, byteCount);
}

MdError DeviceConnectionPTP::ControlMonitoring(uint32_t param, uint8_t* bytes, uint32_t byteCount,
                                               uint32_t& responseParam1, uint32_t& responseParam2) {
    Exchange ex;
    const MdError rc =
        write(MdOperation::ControlMonitoring, kControlMonitoring, {param}, bytes, byteCount, &ex);
    if (ex.code != PtpResponse_DeviceBusy) {
        responseParam1 = ex.params[0];
        responseParam2 = ex.params[1];
    }
    return rc;
}

// ---- Objects and files

MdError DeviceConnectionPTP::objectInfo(uint32_t handle, ImageInfo* info) {
    logger_.OutputMdLogFile(MdLog_Request, "Start to get  0x%x infomation on device connection.",
                            handle);
    std::vector<uint8_t> data(kObjectInfoLimit);
    int32_t received = 0;
    const uint32_t params[1] = {handle};
    const MdError rc = readDataFromPlatformPTPLibrary(kGetObjectInfo, params, 1, kObjectInfoLimit,
                                                      data.data(), &received);
    logger_.OutputMdLogFile(MdLog_Request,
                            "End to get image 0x%x  infomation on device connection.", handle);
    if (rc != MdError_None) {
        return rc;
    }
    const auto fields = ptp_data_sets::ParseObjectInfo(
        data.data(), static_cast<std::size_t>(std::clamp<int32_t>(received, 0, kObjectInfoLimit)));
    if (!fields) {
        return MdUsbReadFailure(handle, 0);  // too short to be an ObjectInfo
    }
    if (info != nullptr) {
        ptp_data_sets::FillImageInfo(*fields, *info);
    }
    liveViewSize_ =
        handle == MdHandle_LiveView && liveViewSize_ == 0 ? fields->compressedSize : liveViewSize_;
    return MdError_None;
}

MdError DeviceConnectionPTP::GetImageInfo(ImageInfo** info) {
    if (info == nullptr || *info == nullptr) {
        return MdError_NullArgument;
    }
    return objectInfo(MdHandle_CapturedImage, *info);
}

MdError DeviceConnectionPTP::GetSetupFileInfo(ImageInfo** info) {
    if (info == nullptr || *info == nullptr) {
        return MdError_NullArgument;
    }
    return objectInfo(MdHandle_SetupFile, *info);
}

MdError DeviceConnectionPTP::GetFTPTransferSettingFileInfo(ImageInfo** info) {
    if (info == nullptr || *info == nullptr) {
        return MdError_NullArgument;
    }
    return objectInfo(MdHandle_FtpTransferSettingFile, *info);
}

uint32_t DeviceConnectionPTP::GetLiveViewImageSize() {
    if (liveViewSize_ == 0) {
        ImageInfo info{};
        objectInfo(MdHandle_LiveView, &info);
    }
    return liveViewSize_;
}

MdError DeviceConnectionPTP::objectData(uint32_t handle, ImageDataBlock* block) {
    if (block == nullptr) {
        return MdError_NullArgument;
    }
    logger_.OutputMdLogFile(MdLog_Request, "Start to get 0x%x data on device connection.", handle);
    int32_t received = 0;
    const uint32_t params[1] = {handle};
    const MdError rc =
        readDataFromPlatformPTPLibrary(kGetObject, params, 1, block->Size, block->Data, &received);
    block->PTPRecvLength = static_cast<uint32_t>(std::max<int32_t>(received, 0));
    logger_.OutputMdLogFile(MdLog_Request, "End to get 0x%x data on device connection.", handle);
    return rc;
}

MdError DeviceConnectionPTP::GetImage(ImageDataBlock* block) {
    return objectData(MdHandle_CapturedImage, block);
}

MdError DeviceConnectionPTP::GetLiveViewImage(ImageDataBlock* block) {
    return objectData(MdHandle_LiveView, block);
}

MdError DeviceConnectionPTP::GetSetupFile(ImageDataBlock* block) {
    return objectData(MdHandle_SetupFile, block);
}

MdError DeviceConnectionPTP::DownloadFTPTransferSettingFile(ImageDataBlock* block) {
    return objectData(MdHandle_FtpTransferSettingFile, block);
}

MdError DeviceConnectionPTP::GetImageAndInfo(ImageDataBlock* block, ImageInfo** info) {
    if (block == nullptr || info == nullptr || *info == nullptr) {
        return MdError_NoMemory;
    }
    const uint64_t scratchSize = uint64_t{block->Size} + 132;
    if (scratchSize > UINT32_MAX) {
        return MdError_NoMemory;
    }
    CMemory scratch(static_cast<uint8_t*>(std::malloc(scratchSize)));
    if (!scratch) {
        return MdError_NoMemory;
    }
    logger_.OutputMdLogFile(MdLog_Request, "Start to get 0x%x data on device connection.",
                            MdHandle_ImageAndInfo);
    int32_t received = 0;
    const uint32_t params[1] = {MdHandle_ImageAndInfo};
    const MdError rc = readDataFromPlatformPTPLibrary(kGetObject, params, 1, block->Size,
                                                      scratch.get(), &received);
    logger_.OutputMdLogFile(MdLog_Request, "End to get 0x%x data on device connection.",
                            MdHandle_ImageAndInfo);
    if (rc != MdError_None) {
        return rc;
    }
    const std::size_t got = static_cast<std::size_t>(std::clamp<int64_t>(received, 0, block->Size));
    const auto bundle = ptp_data_sets::ParseBundle(scratch.get(), got);
    const auto fields =
        bundle ? ptp_data_sets::ParseObjectInfo(bundle->objectInfo, bundle->objectInfoSize)
               : std::nullopt;
    if (!bundle || !fields) {
        return MdError_ObjectReadFailed;  // offsets or sizes outside what the camera sent
    }
    // A size of 0 keeps the caller's buffer: realloc to 0 would free memory the host still holds.
    if (bundle->imageSize > 0) {
        auto* resized = static_cast<uint8_t*>(std::realloc(block->Data, bundle->imageSize));
        if (resized == nullptr) {
            return MdError_NoMemory;
        }
        block->Data = resized;
        std::memcpy(block->Data, bundle->image, bundle->imageSize);
    }
    block->Size = bundle->imageSize;
    ptp_data_sets::FillImageInfo(*fields, **info);
    return MdError_None;
}

MdError DeviceConnectionPTP::GetPartialImage(ImageDataBlock* block) {
    if (block == nullptr) {
        return MdError_NullArgument;
    }
    const uint32_t params[3] = {MdHandle_CapturedImage, block->Offset, block->Size};
    return readDataFromPlatformPTPLibrary(kGetPartialObject, params, 3, block->Size, block->Data,
                                          nullptr);
}

MdError DeviceConnectionPTP::GetThumbnailOrScreennail(uint32_t objectHandle, uint16_t propertyCode,
                                                      ImageDataBlock* block) {
    if (block == nullptr) {
        return MdError_NullArgument;
    }
    const uint32_t params[2] = {objectHandle, propertyCode};
    int32_t received = 0;
    const MdError rc = readDataFromPlatformPTPLibrary(kGetObjectPropValue, params, 2, block->Size,
                                                      block->Data, &received);
    block->PTPRecvLength = static_cast<uint32_t>(std::max<int32_t>(received, 0));
    if (rc == MdError_None && block->PTPRecvLength != 0) {
        return MdError_None;
    }
    logger_.OutputMdLogFile(
        MdLog_Info,
        "MTP_OC_GetObjectPropValue(0x9803) fails. err=0x%04X, imageData->PTPRecvLength=%d",
        static_cast<unsigned>(rc), static_cast<int>(block->PTPRecvLength));
    return MdError_ReadFailed;
}

MdError DeviceConnectionPTP::GetContentsBody(uint32_t objectHandle, uint64_t offset,
                                             uint32_t length, uint8_t* buffer,
                                             uint32_t* receivedLength) {
    const uint32_t params[4] = {objectHandle, static_cast<uint32_t>(offset),
                                static_cast<uint32_t>(offset >> 32), length};
    int32_t received = 0;
    const MdError rc = readDataFromPlatformPTPLibrary(kGetPartialLargeObject, params, 4, length,
                                                      buffer, &received);
    if (receivedLength != nullptr) {
        *receivedLength = static_cast<uint32_t>(std::max<int32_t>(received, 0));
    }
    if (rc != MdError_None) {
        logger_.OutputMdLogFile(MdLog_Info,
                                "MTP_OC_VNDRGetPartialLargeObject(0x9211) fails. err=0x%04X, "
                                "handle=0x%04X, Lo=0x%04X, Hi=0x%04X, rdMax=0x%04X",
                                static_cast<unsigned>(rc), objectHandle, params[1], params[2],
                                length);
    }
    return rc;
}

void DeviceConnectionPTP::ReleaseImageMemoryBlock(ImageDataBlock* block) {
    if (block == nullptr) {
        return;
    }
    std::free(block->Data);
    delete block;
}
