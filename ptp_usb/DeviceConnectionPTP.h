#pragma once

// The USB connection the host receives from Connect: owns one PTPCamera, finds the camera an
// enumerated record describes, runs the connection sequence and carries out every operation as
// one PTP transaction through PTPCamera::escapeCommand.
//
// No lock and no thread: the host calls operations one at a time on its own thread, and camera
// events reach the host's handler only from inside a transfer of an operation.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adaptor_common/IDeviceConnection.h"
#include "adaptor_common/MdLogUtil.h"
#include "adaptor_common/MdOperation.h"
#include "ptp_usb/PTPCamera.h"
#include "ptp_usb/PtpRecord.h"

class DeviceConnectionPTP final : public qalo_mandek::IDeviceConnection {
  public:
    DeviceConnectionPTP() = default;
    ~DeviceConnectionPTP() override;
    DeviceConnectionPTP(const DeviceConnectionPTP&) = delete;
    DeviceConnectionPTP& operator=(const DeviceConnectionPTP&) = delete;

    // The connection sequence; 0 or the MdError that ended it. On failure the connection is left
    // as it is for the caller to terminate and delete.
    uint32_t Connect(const qalo_mandek::CameraObjectInfo* record,
                     const qalo_mandek::MdCoreInfo* core, uint32_t mode);

    int Terminate() override;
    uint32_t GetBasePortNumberOfSsh() override;
    qalo_mandek::MdError RefProxyVersion(uint32_t& version) override;
    uint32_t RefVenderCodeVersion() override;
    qalo_mandek::MdError RefDeviceInfo(uint8_t** data, int32_t* length) override;
    qalo_mandek::MdError GetProperty(uint32_t bufferSize, uint8_t* buffer) override;
    qalo_mandek::MdError GetAllProperties(uint32_t* params, uint32_t paramCount,
                                          uint32_t bufferSize, uint8_t* buffer) override;
    qalo_mandek::MdError SetProperty(uint32_t* params, uint32_t paramCount,
                                     qalo_mandek::MdDataType type, uint64_t value) override;
    qalo_mandek::MdError SetPropertySTR(uint32_t* params, uint32_t paramCount, uint32_t byteCount,
                                        uint8_t* bytes) override;
    qalo_mandek::MdError SendCommond(uint32_t* params, uint32_t paramCount,
                                     qalo_mandek::MdDataType type, uint64_t value) override;
    qalo_mandek::MdError GetFtpDisplayNameList(uint32_t bufferSize, uint8_t* buffer,
                                               uint64_t* length) override;
    qalo_mandek::MdError GetImageInfo(qalo_mandek::ImageInfo** info) override;
    qalo_mandek::MdError GetImage(qalo_mandek::ImageDataBlock* block) override;
    qalo_mandek::MdError GetImageAndInfo(qalo_mandek::ImageDataBlock* block,
                                         qalo_mandek::ImageInfo** info) override;
    void ReleaseImageMemoryBlock(qalo_mandek::ImageDataBlock* block) override;
    qalo_mandek::MdError SetPartialBlockSize(uint32_t size) override;
    qalo_mandek::MdError GetPartialImage(qalo_mandek::ImageDataBlock* block) override;
    uint32_t GetLiveViewImageSize() override;
    qalo_mandek::MdError GetLiveViewImage(qalo_mandek::ImageDataBlock* block) override;
    void SetEventHandler(void* user, qalo_mandek::DeviceEventHandler handler) override;
    void GetCoreSettings(qalo_mandek::MdCoreSettings* settings, uint32_t mode) override;
    void SetCancelReceiveRetry() override;
    qalo_mandek::MdError SetRemoteSDKInfo(uint8_t* record) override;
    qalo_mandek::MdError SetContentsTransferMode(uint32_t mode) override;
    qalo_mandek::MdError GetStorageIDs(uint32_t bufferSize, uint8_t* buffer) override;
    qalo_mandek::MdError GetObjectHandles(uint32_t storageId, uint32_t objectFormat,
                                          uint32_t parentHandle, uint32_t bufferSize,
                                          uint8_t* buffer, int32_t* length) override;
    qalo_mandek::MdError GetObjectPropValue(uint32_t objectHandle, uint32_t propertyCode,
                                            uint32_t bufferSize, uint8_t* buffer,
                                            int32_t* length) override;
    qalo_mandek::MdError GetObjectPropList(uint32_t* params, uint32_t paramCount,
                                           uint32_t bufferSize, uint8_t* buffer,
                                           int32_t* length) override;
    qalo_mandek::MdError GetContentsBody(uint32_t objectHandle, uint64_t offset, uint32_t length,
                                         uint8_t* buffer, uint32_t* receivedLength) override;
    qalo_mandek::MdError GetThumbnailOrScreennail(uint32_t objectHandle, uint16_t propertyCode,
                                                  qalo_mandek::ImageDataBlock* block) override;
    qalo_mandek::MdError GetSetupFileInfo(qalo_mandek::ImageInfo** info) override;
    qalo_mandek::MdError GetSetupFile(qalo_mandek::ImageDataBlock* block) override;
    qalo_mandek::MdError UploadSetupFile(uint8_t* bytes, uint32_t byteCount) override;
    qalo_mandek::MdError GetFTPTransferSettingFileInfo(qalo_mandek::ImageInfo** info) override;
    qalo_mandek::MdError DownloadFTPTransferSettingFile(
        qalo_mandek::ImageDataBlock* block) override;
    qalo_mandek::MdError UploadFTPTransferSettingFile(uint8_t* bytes, uint32_t byteCount) override;
    qalo_mandek::MdError SetFTPSettingFilePassword(uint8_t* bytes, uint32_t byteCount) override;
    qalo_mandek::MdError GetDisplayStringList(uint32_t listKind, uint32_t bufferSize,
                                              uint8_t* buffer, uint64_t* length) override;
    qalo_mandek::MdError GetLensInfo(uint32_t informationKind, uint32_t bufferSize, uint8_t* buffer,
                                     uint64_t* length) override;
    qalo_mandek::MdError UploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) override;
    qalo_mandek::MdError ControlUploadData(uint32_t param, uint8_t* bytes,
                                           uint32_t byteCount) override;
    qalo_mandek::MdError GetFTPSettingList(uint32_t bufferSize, uint8_t* buffer,
                                           uint64_t* length) override;
    qalo_mandek::MdError SetFTPSettingList(uint8_t* bytes, uint32_t byteCount) override;
    qalo_mandek::MdError GetOperationResultsSupported(uint8_t* buffer, uint32_t* length) override;
    qalo_mandek::MdError GetFTPJobList(uint32_t bufferSize, uint8_t* buffer,
                                       uint64_t* length) override;
    qalo_mandek::MdError AddFTPJobList(uint8_t* bytes, uint32_t byteCount) override;
    qalo_mandek::MdError DeleteSuspendResumeFTPJobList(
        qalo_mandek::MdFTPJobListControlType controlType,
        qalo_mandek::MdFTPJobListDeleteType deleteType, uint8_t* bytes,
        uint32_t byteCount) override;
    qalo_mandek::MdError ControlMonitoring(uint32_t param, uint8_t* bytes, uint32_t byteCount,
                                           uint32_t& responseParam1,
                                           uint32_t& responseParam2) override;
    qalo_mandek::MdError GetPresetInfoList(uint32_t bufferSize, uint8_t* buffer,
                                           uint64_t* length) override;
    bool predLoss() override;
    void trReset() override;
    void trKill() override;

  private:
    // What one transaction came back with.
    struct Outcome {
        bool allocated = false;  // false: a record could not be allocated, nothing was sent
        bool raised = false;     // the transaction layer raised a failure
        int result = 0;          // escapeCommand's result
        uint16_t responseCode = 0;
        uint32_t responseParams[5] = {};
        int32_t received = 0;  // data-phase length the camera announced
        std::unique_ptr<ptp_usb::PtpRecord> response;

        bool Succeeded() const;
        // Bytes of the data area that hold received data.
        uint32_t ReceivedBytes() const;
    };

    // One transaction: at most five parameters, the bytes to send for a write phase and the
    // room for a read phase.
    Outcome transact(uint16_t operation, const uint32_t* params, uint32_t paramCount,
                     uint32_t nextPhase, const uint8_t* data, uint32_t dataBytes,
                     uint64_t readRoom);
    // A data-in transaction into a data area of size bytes, mapped by the read family; the
    // outcome stays with the caller when it wants the data area itself.
    qalo_mandek::MdError readInto(uint16_t operation, const uint32_t* params, uint32_t paramCount,
                                  uint64_t size, Outcome& outcome);

    qalo_mandek::MdError readDataFromPlatformPTPLibrary(uint16_t operation, const uint32_t* params,
                                                        uint32_t paramCount, uint32_t size,
                                                        uint8_t* buffer, int32_t* receivedLength);
    template <typename Value>
    qalo_mandek::MdError setDataToPlatformPTPLibrary(uint16_t operation, const uint32_t* params,
                                                     uint32_t paramCount, Value value);
    qalo_mandek::MdError setDataToPlatformPTPLibraryStr(uint16_t operation, const uint32_t* params,
                                                        uint32_t paramCount, const uint8_t* bytes,
                                                        uint32_t byteCount);
    qalo_mandek::MdError writeValue(uint16_t operation, const uint32_t* params, uint32_t paramCount,
                                    qalo_mandek::MdDataType type, uint64_t value);
    // The write family: the caller's bytes after the parameters, mapped for the operation.
    qalo_mandek::MdError writeBytes(qalo_mandek::MdOperation operation, uint16_t code,
                                    const uint32_t* params, uint32_t paramCount,
                                    const uint8_t* bytes, uint32_t byteCount,
                                    Outcome* outcome = nullptr);
    // Vendor list reads: received data then zeros, the count into length.
    qalo_mandek::MdError readVendorList(uint16_t operation, const uint32_t* params,
                                        uint32_t paramCount, uint32_t bufferSize, uint8_t* buffer,
                                        uint64_t* length, const char* failureFormat);
    // List reads: 0x8702 on failure or on a transfer without data.
    qalo_mandek::MdError readList(uint16_t operation, const uint32_t* params, uint32_t paramCount,
                                  uint32_t bufferSize, uint8_t* buffer, int32_t* length,
                                  const char* failureFormat);
    qalo_mandek::MdError readObjectInfo(uint32_t handle, qalo_mandek::ImageInfo** info);
    qalo_mandek::MdError readObject(uint32_t handle, qalo_mandek::ImageDataBlock* block);
    // 0x8702 while the camera still answers a status request, 0x8207 when it does not.
    qalo_mandek::MdError propertyReadFailure();

    uint32_t createDevice(const qalo_mandek::CameraObjectInfo& record);
    uint32_t readDeviceInfo();
    uint32_t getExtDeviceInfo(uint32_t version);
    uint32_t vendorConnectPhase(uint32_t phase);

    std::unique_ptr<PTPCamera> camera_;
    uint32_t partialBlockSize_ = 0x100000;
    qalo_mandek::MdLogUtil logger_;
    uint32_t liveViewSize_ = 0;
    uint32_t vendorCodeVersion_ = 0;
    std::vector<uint8_t> deviceInfo_;  // empty: none kept
};
