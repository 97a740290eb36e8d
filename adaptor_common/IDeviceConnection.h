/*
 * Declares the abstract connection an adaptor builds and returns from Connect, together with the
 * two FTP job-list enums taken by DeleteSuspendResumeFTPJobList. Only the destructor and Terminate
 * have bodies; every other operation is pure, so each adaptor must implement all of them.
 * Declaration order is the contract: it matches MdOperation, with Terminate as 1 and trKill as 52.
 * Inserting, removing or reordering a member therefore moves every later slot the host calls
 * through.
 */
#pragma once

// The connection interface the host calls through the virtual table: the slot order, argument
// and result types are part of the host contract. Every operation runs on the caller's thread,
// blocks until the camera has answered, and reports failure only through its MdError; none
// throws. The host calls them one at a time; trKill, predLoss and trReset may come from any
// thread.

#include <cstdint>

#include "adaptor_common/MdError.h"
#include "adaptor_common/MdRecords.h"

namespace qalo_mandek {

// Control and delete kinds of the FTP job list; the adaptors pass them to the camera unchanged.
enum MdFTPJobListControlType : uint32_t {
    MdFTPJobListControlType_Add = 1,
    MdFTPJobListControlType_Delete = 2,  // the only kind sent with a delete type
};
// No enumerators are named; any uint32_t the host supplies is carried as this type and passed
// along.
enum MdFTPJobListDeleteType : uint32_t {};

class IDeviceConnection {
  public:
    // Declared first, this virtual destructor takes the leading vtable entries, so it must stay
    // ahead of Terminate; it also makes delete through an IDeviceConnection pointer run the
    // adaptor's own destructor.
    virtual ~IDeviceConnection() = default;

    // Ends the session where an adaptor has one to end; the base does nothing.
    virtual int Terminate() { return 0; }
    // This, RefVenderCodeVersion and GetLiveViewImageSize return a bare number instead of an
    // MdError, so they have no way to report a failed exchange.
    virtual uint32_t GetBasePortNumberOfSsh() = 0;
    virtual MdError RefProxyVersion(uint32_t& version) = 0;
    virtual uint32_t RefVenderCodeVersion() = 0;
    virtual MdError RefDeviceInfo(uint8_t** data, int32_t* length) = 0;
    virtual MdError GetProperty(uint32_t bufferSize, uint8_t* buffer) = 0;
    virtual MdError GetAllProperties(uint32_t* params, uint32_t paramCount, uint32_t bufferSize,
                                     uint8_t* buffer) = 0;
    // MdDataTypeWidth(type) is the byte width that goes with value: MdDataType_Int16 gives 2, and
    // a code outside MdDataType gives 0.
    virtual MdError SetProperty(uint32_t* params, uint32_t paramCount, MdDataType type,
                                uint64_t value) = 0;
    virtual MdError SetPropertySTR(uint32_t* params, uint32_t paramCount, uint32_t byteCount,
                                   uint8_t* bytes) = 0;
    virtual MdError SendCommond(uint32_t* params, uint32_t paramCount, MdDataType type,
                                uint64_t value) = 0;
    virtual MdError GetFtpDisplayNameList(uint32_t bufferSize, uint8_t* buffer,
                                          uint64_t* length) = 0;
    virtual MdError GetImageInfo(ImageInfo** info) = 0;
    virtual MdError GetImage(ImageDataBlock* block) = 0;
    // This one may realloc block->Data, so the host must allocate it with malloc and reread the
    // pointer after the call instead of keeping the old one.
    virtual MdError GetImageAndInfo(ImageDataBlock* block, ImageInfo** info) = 0;
    virtual void ReleaseImageMemoryBlock(ImageDataBlock* block) = 0;
    virtual MdError SetPartialBlockSize(uint32_t size) = 0;
    virtual MdError GetPartialImage(ImageDataBlock* block) = 0;
    virtual uint32_t GetLiveViewImageSize() = 0;
    virtual MdError GetLiveViewImage(ImageDataBlock* block) = 0;
    virtual void SetEventHandler(void* user, DeviceEventHandler handler) = 0;
    virtual void GetCoreSettings(MdCoreSettings* settings, uint32_t mode) = 0;
    virtual void SetCancelReceiveRetry() = 0;
    virtual MdError SetRemoteSDKInfo(uint8_t* record) = 0;
    virtual MdError SetContentsTransferMode(uint32_t mode) = 0;
    virtual MdError GetStorageIDs(uint32_t bufferSize, uint8_t* buffer) = 0;
    virtual MdError GetObjectHandles(uint32_t storageId, uint32_t objectFormat,
                                     uint32_t parentHandle, uint32_t bufferSize, uint8_t* buffer,
                                     int32_t* length) = 0;
    virtual MdError GetObjectPropValue(uint32_t objectHandle, uint32_t propertyCode,
                                       uint32_t bufferSize, uint8_t* buffer, int32_t* length) = 0;
    virtual MdError GetObjectPropList(uint32_t* params, uint32_t paramCount, uint32_t bufferSize,
                                      uint8_t* buffer, int32_t* length) = 0;
    // offset is 64-bit, so objects beyond 4 GiB are reachable, while one call requests at most a
    // 32-bit length and reports what arrived in receivedLength.
    virtual MdError GetContentsBody(uint32_t objectHandle, uint64_t offset, uint32_t length,
                                    uint8_t* buffer, uint32_t* receivedLength) = 0;
    virtual MdError GetThumbnailOrScreennail(uint32_t objectHandle, uint16_t propertyCode,
                                             ImageDataBlock* block) = 0;
    virtual MdError GetSetupFileInfo(ImageInfo** info) = 0;
    virtual MdError GetSetupFile(ImageDataBlock* block) = 0;
    virtual MdError UploadSetupFile(uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError GetFTPTransferSettingFileInfo(ImageInfo** info) = 0;
    virtual MdError DownloadFTPTransferSettingFile(ImageDataBlock* block) = 0;
    virtual MdError UploadFTPTransferSettingFile(uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError SetFTPSettingFilePassword(uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError GetDisplayStringList(uint32_t listKind, uint32_t bufferSize, uint8_t* buffer,
                                         uint64_t* length) = 0;
    virtual MdError GetLensInfo(uint32_t informationKind, uint32_t bufferSize, uint8_t* buffer,
                                uint64_t* length) = 0;
    virtual MdError UploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError ControlUploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError GetFTPSettingList(uint32_t bufferSize, uint8_t* buffer, uint64_t* length) = 0;
    virtual MdError SetFTPSettingList(uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError GetOperationResultsSupported(uint8_t* buffer, uint32_t* length) = 0;
    virtual MdError GetFTPJobList(uint32_t bufferSize, uint8_t* buffer, uint64_t* length) = 0;
    virtual MdError AddFTPJobList(uint8_t* bytes, uint32_t byteCount) = 0;
    virtual MdError DeleteSuspendResumeFTPJobList(MdFTPJobListControlType controlType,
                                                  MdFTPJobListDeleteType deleteType, uint8_t* bytes,
                                                  uint32_t byteCount) = 0;
    // Besides the MdError, the camera's two response parameters come back through the references,
    // which the ABI passes as pointers.
    virtual MdError ControlMonitoring(uint32_t param, uint8_t* bytes, uint32_t byteCount,
                                      uint32_t& responseParam1, uint32_t& responseParam2) = 0;
    virtual MdError GetPresetInfoList(uint32_t bufferSize, uint8_t* buffer, uint64_t* length) = 0;
    // predLoss answers with a bool rather than an MdError, and trReset and trKill return nothing.
    virtual bool predLoss() = 0;
    virtual void trReset() = 0;
    virtual void trKill() = 0;
};

}  // namespace qalo_mandek
