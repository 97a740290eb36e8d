/*
 * Declares a final test implementation of the qalo_mandek device-connection interface, together
 * with two constants: an event-code base and the byte value for delivered data. Every public
 * member after the constructor overrides an interface operation, and the private Report helper
 * takes one operation and one 32-bit argument. The object keeps a logger member plus three fields
 * under one mutex: the registered user pointer, the event handler and a killed flag. Because those
 * three fields share that mutex, the overrides, whichever thread calls them, see the same handler
 * and killed state.
 */
#pragma once

// A connection stand-in for the test host: every operation reports its slot to the registered
// event handler as event 0xE000 + slot with the operation's first number argument, and answers
// with fixed data, so a host can tell which slot it reached and that arguments crossed intact.

#include <mutex>

#include "adaptor_common/IDeviceConnection.h"
#include "adaptor_common/MdLogUtil.h"
#include "adaptor_common/MdOperation.h"

namespace stand_in {

// The base is a uint16_t, so any value added to it above 0x1FFF would not fit: 0xE000 + 0x1FFF is
// already 0xFFFF.
inline constexpr uint16_t kSlotEventBase = 0xE000;
inline constexpr uint8_t kDataByte = 0x5A;  // every byte a read delivers

// Marked final, so these overrides are the last in the chain. Every public method after the
// constructor carries override, which means a change to the interface's signatures fails to
// compile here instead of silently adding an overload.
class StandInConnection final : public qalo_mandek::IDeviceConnection {
  public:
    // Explicit, so a logger is never implicitly converted into a connection. logger_ is a member
    // held by value and is initialised from the argument, not bound to it.
    explicit StandInConnection(const qalo_mandek::MdLogUtil& logger) : logger_(logger) {}

    // Terminate reports through a plain int, unlike the MdError the other operations return.
    int Terminate() override;
    uint32_t GetBasePortNumberOfSsh() override;
    // The version comes back through the reference, and the MdError return carries only the
    // outcome.
    qalo_mandek::MdError RefProxyVersion(uint32_t& version) override;
    uint32_t RefVenderCodeVersion() override;
    // Both outputs are written through pointers: a pointer to the data and its length as a signed
    // 32-bit count.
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
    // user_ and handler_ both start null, so until a handler has been stored there is nothing to
    // report events to.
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
    // Besides the MdError result, two response parameters come back by reference.
    qalo_mandek::MdError ControlMonitoring(uint32_t param, uint8_t* bytes, uint32_t byteCount,
                                           uint32_t& responseParam1,
                                           uint32_t& responseParam2) override;
    qalo_mandek::MdError GetPresetInfoList(uint32_t bufferSize, uint8_t* buffer,
                                           uint64_t* length) override;
    bool predLoss() override;
    void trReset() override;
    void trKill() override;

  private:
    // Takes the operation by value and one 32-bit argument, so wider or pointer arguments of an
    // operation must be reduced to a single uint32_t before they can be reported.
    void Report(qalo_mandek::MdOperation operation, uint32_t argument);

    qalo_mandek::MdLogUtil logger_;
    // Because std::mutex can be neither copied nor moved, the class implicitly loses its copy and
    // move operations too.
    std::mutex mutex_;
    void* user_ = nullptr;                               // guarded by mutex_
    qalo_mandek::DeviceEventHandler handler_ = nullptr;  // guarded by mutex_
    // Starts false, and like the two fields above it is read and written only with mutex_ held.
    bool killed_ = false;                                // guarded by mutex_
};

}  // namespace stand_in
