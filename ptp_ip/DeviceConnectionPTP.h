// The connection the IP adaptor hands to the host: one PTP/IP client set up from the host's
// records and the camera's id memory block, each interface operation mapped onto one client
// operation, and the killed mark with which another host thread stops a connection being set up.
//
// Threads: Connect and the operations run on the host's thread, one at a time. predLoss, trKill
// and trReset may be called from any thread; the mark is guarded by killMutex_. The client's
// event thread calls the host's handler.
#pragma once

#include <cstdint>
#include <mutex>

#include "adaptor_common/IDeviceConnection.h"
#include "adaptor_common/MdLogUtil.h"
#include "adaptor_common/MdOperation.h"
#include "ptp_ip/PtpIpOwner.h"
#include "ptp_ip/ptpipconnection.h"

namespace qalo_mandek {

class DeviceConnectionPTP final : public IDeviceConnection, public ptpip::PtpIpOwner {
  public:
    DeviceConnectionPTP();
    // Disconnects the client: its event thread, sockets and any SSH tunnel end here.
    ~DeviceConnectionPTP() override;
    DeviceConnectionPTP(const DeviceConnectionPTP&) = delete;
    DeviceConnectionPTP& operator=(const DeviceConnectionPTP&) = delete;

    // Runs the whole connection sequence. 0 or an MdError; ConnectionInfo::Result and the write
    // back of the camera's identity follow the client's result.
    MdError Connect(CameraObjectInfo* camera, MdCoreInfo* core, ConnectionInfo** connection,
                    uint32_t openMode, const char* sshUser, const char* sshPassword,
                    const char* fingerprint, uint32_t fingerprintLength, int32_t ptpIpPort,
                    int32_t httpPort);
    // 0, or 0x8200 when the session could not be closed cleanly.
    MdError Disconnect();

    uint32_t GetBasePortNumberOfSsh() override;
    MdError RefProxyVersion(uint32_t& version) override;
    uint32_t RefVenderCodeVersion() override;
    MdError RefDeviceInfo(uint8_t** data, int32_t* length) override;
    MdError GetProperty(uint32_t bufferSize, uint8_t* buffer) override;
    MdError GetAllProperties(uint32_t* params, uint32_t paramCount, uint32_t bufferSize,
                             uint8_t* buffer) override;
    MdError SetProperty(uint32_t* params, uint32_t paramCount, MdDataType type,
                        uint64_t value) override;
    MdError SetPropertySTR(uint32_t* params, uint32_t paramCount, uint32_t byteCount,
                           uint8_t* bytes) override;
    MdError SendCommond(uint32_t* params, uint32_t paramCount, MdDataType type,
                        uint64_t value) override;
    MdError GetFtpDisplayNameList(uint32_t bufferSize, uint8_t* buffer, uint64_t* length) override;
    MdError GetImageInfo(ImageInfo** info) override;
    MdError GetImage(ImageDataBlock* block) override;
    MdError GetImageAndInfo(ImageDataBlock* block, ImageInfo** info) override;
    void ReleaseImageMemoryBlock(ImageDataBlock* block) override;
    MdError SetPartialBlockSize(uint32_t size) override;
    MdError GetPartialImage(ImageDataBlock* block) override;
    uint32_t GetLiveViewImageSize() override;
    MdError GetLiveViewImage(ImageDataBlock* block) override;
    void SetEventHandler(void* user, DeviceEventHandler handler) override;
    void GetCoreSettings(MdCoreSettings* settings, uint32_t mode) override;
    void SetCancelReceiveRetry() override;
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
                                     ImageDataBlock* block) override;
    MdError GetSetupFileInfo(ImageInfo** info) override;
    MdError GetSetupFile(ImageDataBlock* block) override;
    MdError UploadSetupFile(uint8_t* bytes, uint32_t byteCount) override;
    MdError GetFTPTransferSettingFileInfo(ImageInfo** info) override;
    MdError DownloadFTPTransferSettingFile(ImageDataBlock* block) override;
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
    MdError DeleteSuspendResumeFTPJobList(MdFTPJobListControlType controlType,
                                          MdFTPJobListDeleteType deleteType, uint8_t* bytes,
                                          uint32_t byteCount) override;
    MdError ControlMonitoring(uint32_t param, uint8_t* bytes, uint32_t byteCount,
                              uint32_t& responseParam1, uint32_t& responseParam2) override;
    MdError GetPresetInfoList(uint32_t bufferSize, uint8_t* buffer, uint64_t* length) override;
    bool predLoss() override;
    void trReset() override;
    void trKill() override;

  private:
    // A GetObjectInfo of the given kind into the host's record; the client's result.
    int fillObjectInfo(uint16_t kind, ImageInfo& info);
    MdError objectInfoOperation(MdOperation operation, uint16_t kind, ImageInfo** info,
                                const char* failureLine);
    // A whole-object read into the host's block (live view, setup file, FTP setting file).
    template <typename Read>
    MdError blockRead(MdOperation operation, ImageDataBlock* block, Read read);
    // A vendor list read whose length output the client writes.
    template <typename Read>
    MdError listRead(MdOperation operation, uint32_t bufferSize, uint8_t* buffer, uint64_t* length,
                     Read read);
    void log(uint32_t category, const char* line) const;

    std::mutex killMutex_;
    int killed_ = 0;  // guarded by killMutex_
    uint32_t partialBlockSize_ = 0x100000;
    MdLogUtil logger_;
    // Last, so it is destroyed first: its disconnect still logs and polls the killed mark.
    ptpipconnection client_;
};

}  // namespace qalo_mandek
