#pragma once

// The host's connection to one camera on USB: finds the camera an enumerated record describes,
// runs the connection sequence (session, vendor connect phases, DeviceInfo, vendor code version,
// protocol version) and carries out every operation as one PTP transaction of its PTPCamera.
// One operation at a time on the caller's thread; no thread and no lock of its own.

#include <cstdint>
#include <memory>
#include <vector>

#include "adaptor_common/IDeviceConnection.h"
#include "adaptor_common/MdLogUtil.h"
#include "adaptor_common/MdOperation.h"
#include "ptp_usb/PTPCamera.h"

class DeviceConnectionPTP : public qalo_mandek::IDeviceConnection {
  public:
    using MdError = qalo_mandek::MdError;

    DeviceConnectionPTP();
    ~DeviceConnectionPTP() override;
    DeviceConnectionPTP(const DeviceConnectionPTP&) = delete;
    DeviceConnectionPTP& operator=(const DeviceConnectionPTP&) = delete;

    MdError Connect(const qalo_mandek::CameraObjectInfo* record,
                    const qalo_mandek::MdCoreInfo* core, uint32_t mode);

    int Terminate() override;
    uint32_t GetBasePortNumberOfSsh() override { return 0; }
    MdError RefProxyVersion(uint32_t& version) override;
    uint32_t RefVenderCodeVersion() override { return vendorCodeVersion_; }
    MdError RefDeviceInfo(uint8_t** data, int32_t* length) override;
    MdError GetProperty(uint32_t bufferSize, uint8_t* buffer) override;
    MdError GetAllProperties(uint32_t* params, uint32_t paramCount, uint32_t bufferSize,
                             uint8_t* buffer) override;
    MdError SetProperty(uint32_t* params, uint32_t paramCount, qalo_mandek::MdDataType type,
                        uint64_t value) override;
    MdError SetPropertySTR(uint32_t* params, uint32_t paramCount, uint32_t byteCount,
                           uint8_t* bytes) override;
    MdError SendCommond(uint32_t* params, uint32_t paramCount, qalo_mandek::MdDataType type,
                        uint64_t value) override;
    MdError GetFtpDisplayNameList(uint32_t, uint8_t*, uint64_t*) override { return {}; }
    MdError GetImageInfo(qalo_mandek::ImageInfo** info) override;
    MdError GetImage(qalo_mandek::ImageDataBlock* block) override;
    MdError GetImageAndInfo(qalo_mandek::ImageDataBlock* block,
                            qalo_mandek::ImageInfo** info) override;
    void ReleaseImageMemoryBlock(qalo_mandek::ImageDataBlock* block) override;
    MdError SetPartialBlockSize(uint32_t size) override;
    MdError GetPartialImage(qalo_mandek::ImageDataBlock* block) override;
    uint32_t GetLiveViewImageSize() override;
    MdError GetLiveViewImage(qalo_mandek::ImageDataBlock* block) override;
    void SetEventHandler(void* user, qalo_mandek::DeviceEventHandler handler) override;
    void GetCoreSettings(qalo_mandek::MdCoreSettings* settings, uint32_t mode) override;
    void SetCancelReceiveRetry() override {}
    MdError SetRemoteSDKInfo(uint8_t* record) override;
    MdError SetContentsTransferMode(uint32_t mode) override;
    MdError GetStorageIDs(uint32_t bufferSize, uint8_t* buffer) override;
    MdError GetObjectHandles(uint32_t storageId, uint32_t objectFormat, uint32_t parentHandle,
                             uint32_t bufferSize, uint8_t* buffer, int32_t* length) override;
    MdError GetObjectPropValue(uint32_t objectHandle, uint32_t propertyCode, uint32_t bufferSize,
                               uint8_t* buffer, int32_t* length) override;
    MdError GetObjectPropList(uint32_t* params, uint32_t paramCount, uint32_t bufferSize,
                              uint8_t* buffer, int32_t* length) override;
    MdError GetContentsBody(uint32_t objectHandle, uint64_t offset, uint32_t length,
                            uint8_t* buffer, uint32_t* receivedLength) override;
    MdError GetThumbnailOrScreennail(uint32_t objectHandle, uint16_t propertyCode,
                                     qalo_mandek::ImageDataBlock* block) override;
    MdError GetSetupFileInfo(qalo_mandek::ImageInfo** info) override;
    MdError GetSetupFile(qalo_mandek::ImageDataBlock* block) override;
    MdError UploadSetupFile(uint8_t* bytes, uint32_t byteCount) override;
    MdError GetFTPTransferSettingFileInfo(qalo_mandek::ImageInfo** info) override;
    MdError DownloadFTPTransferSettingFile(qalo_mandek::ImageDataBlock* block) override;
    MdError UploadFTPTransferSettingFile(uint8_t* bytes, uint32_t byteCount) override;
    MdError SetFTPSettingFilePassword(uint8_t* bytes, uint32_t byteCount) override;
    MdError GetDisplayStringList(uint32_t listKind, uint32_t bufferSize, uint8_t* buffer,
                                 uint64_t* length) override;
    MdError GetLensInfo(uint32_t informationKind, uint32_t bufferSize, uint8_t* buffer,
                        uint64_t* length) override;
    MdError UploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) override;
    MdError ControlUploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) override;
    MdError GetFTPSettingList(uint32_t bufferSize, uint8_t* buffer, uint64_t* length) override;
    MdError SetFTPSettingList(uint8_t* bytes, uint32_t byteCount) override;
    MdError GetOperationResultsSupported(uint8_t* buffer, uint32_t* length) override;
    MdError GetFTPJobList(uint32_t bufferSize, uint8_t* buffer, uint64_t* length) override;
    MdError AddFTPJobList(uint8_t* bytes, uint32_t byteCount) override;
    MdError DeleteSuspendResumeFTPJobList(qalo_mandek::MdFTPJobListControlType controlType,
                                          qalo_mandek::MdFTPJobListDeleteType deleteType,
                                          uint8_t* bytes, uint32_t byteCount) override;
    MdError ControlMonitoring(uint32_t param, uint8_t* bytes, uint32_t byteCount,
                              uint32_t& responseParam1, uint32_t& responseParam2) override;
    MdError GetPresetInfoList(uint32_t bufferSize, uint8_t* buffer, uint64_t* length) override;
    bool predLoss() override { return true; }
    void trReset() override {}
    void trKill() override {}

  private:
    struct Exchange;

    Exchange exchange(uint16_t op, const uint32_t* params, uint32_t count, uint32_t phase,
                      const uint8_t* out, uint32_t outSize, uint8_t* in, uint32_t inSize);
    MdError readDataFromPlatformPTPLibrary(uint16_t op, const uint32_t* params, uint32_t count,
                                           uint32_t size, uint8_t* buffer, int32_t* received);
    template <typename T>
    MdError setDataToPlatformPTPLibrary(uint16_t op, const uint32_t* params, uint32_t count,
                                        T value);
    MdError setDataToPlatformPTPLibraryStr(uint16_t op, const uint32_t* params, uint32_t count,
                                           const uint8_t* bytes, uint32_t byteCount);
    MdError setValue(uint16_t op, uint32_t* params, uint32_t count, uint32_t type, uint64_t value);
    MdError write(qalo_mandek::MdOperation operation, uint16_t op,
                  std::initializer_list<uint32_t> params, const uint8_t* bytes, uint32_t byteCount,
                  Exchange* answer = nullptr);
    MdError vendorListRead(uint16_t op, const uint32_t* params, uint32_t count, uint32_t bufferSize,
                           uint8_t* buffer, uint64_t* length, const char* failureFormat);
    MdError listRead(uint16_t op, const uint32_t* params, uint32_t count, uint32_t bufferSize,
                     uint8_t* buffer, int32_t* length, const char* failureFormat);
    MdError objectInfo(uint32_t handle, qalo_mandek::ImageInfo* info);
    MdError objectData(uint32_t handle, qalo_mandek::ImageDataBlock* block);
    MdError readWhileAnswering(uint16_t op, const uint32_t* params, uint32_t count, uint32_t size,
                               uint8_t* buffer, int32_t* received);
    MdError createDevice(const qalo_mandek::CameraObjectInfo& record,
                         std::unique_ptr<PTPCamera>& camera);
    MdError getExtDeviceInfo(uint32_t version);

    std::unique_ptr<PTPCamera> camera_;
    uint32_t partialBlockSize_ = 0x100000;
    qalo_mandek::MdLogUtil logger_;
    uint32_t liveViewSize_ = 0;
    uint32_t vendorCodeVersion_ = 0;
    std::vector<uint8_t> deviceInfo_;
};
