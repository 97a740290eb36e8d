/*
 * StandInConnection answers the connection operations locally. Each method first passes the
 * operation and one argument to Report, which writes a request line to logger_ and, once a handler
 * is registered, raises an event for it. Read operations fill the caller's memory with kDataByte
 * through Fill, FillWithLength or FillBlock, and info operations write a fixed file name through
 * FillInfo. Most write operations simply return MdError_None. mutex_ guards user_, handler_ and
 * killed_ as they are shared with the handler; events reach no one until SetEventHandler runs, and
 * trKill and trReset decide what predLoss returns.
 */
#include "tests/adaptor_common/stand_in_connection.h"

#include <cstdlib>
#include <cstring>

namespace stand_in {

using namespace qalo_mandek;
using Op = MdOperation;

namespace {

// A null buffer gives MdError_NullArgument; otherwise exactly size bytes are set to kDataByte, so
// the buffer must hold at least size bytes, and a size of 0 writes nothing.
MdError Fill(uint8_t* buffer, uint32_t size) {
    if (buffer == nullptr) {
        return MdError_NullArgument;
    }
    std::memset(buffer, kDataByte, size);
    return MdError_None;
}

// Length is the type of the caller's out-parameter (int32_t, uint32_t or uint64_t here). It
// receives size only when the fill succeeded and the pointer is non-null; e.g. GetObjectHandles
// with bufferSize 64 reports 64.
template <typename Length>
MdError FillWithLength(uint8_t* buffer, uint32_t size, Length* length) {
    const MdError result = Fill(buffer, size);
    if (result == MdError_None && length != nullptr) {
        *length = static_cast<Length>(size);
    }
    return result;
}

// The block supplies its own Data and Size. On success PTPRecvLength equals Size; when Data is
// null it keeps its old value.
MdError FillBlock(ImageDataBlock* block) {
    if (block == nullptr) {
        return MdError_NullArgument;
    }
    const MdError result = Fill(block->Data, block->Size);
    if (result == MdError_None) {
        block->PTPRecvLength = block->Size;
    }
    return result;
}

// info must point at a non-null pointer to storage the caller owns; nothing is allocated here.
MdError FillInfo(ImageInfo** info, const char* name) {
    if (info == nullptr || *info == nullptr) {
        return MdError_NullArgument;
    }
    // FileNameLength counts the terminating zero, e.g. "DSC00001.JPG" has 12 characters and gives
    // 13. The array is zeroed first, so the byte after the copied name is that terminator.
    const size_t length = std::strlen(name);
    (*info)->FileNameLength = static_cast<uint8_t>(length + 1);
    std::memset((*info)->FileName, 0, sizeof((*info)->FileName));
    std::memcpy((*info)->FileName, name, length);
    (*info)->ObjectFormat = 0x3801;
    (*info)->CompressedSize = 1234;
    return MdError_None;
}

}  // namespace

// user_ and handler_ are copied under the lock and the handler is called after the lock is
// released. A handler can therefore call back into methods that take mutex_ without deadlocking on
// the non-recursive std::mutex.
void StandInConnection::Report(Op operation, uint32_t argument) {
    void* user = nullptr;
    DeviceEventHandler handler = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        user = user_;
        handler = handler_;
    }
    logger_.OutputMdLogFile(MdLog_Request, "%s(0x%x)", MdOperationName(operation), argument);
    // No event is raised unless both a handler and a non-null user pointer are registered; the log
    // line is written either way.
    if (handler != nullptr && user != nullptr) {
        // The event code is kSlotEventBase plus the operation's enum value, cut to 16 bits. The
        // reported argument goes in the next slot, and the last two are 0.
        handler(user, static_cast<uint16_t>(kSlotEventBase + static_cast<int>(operation)), argument,
                0, 0);
    }
}

int StandInConnection::Terminate() {
    Report(Op::Terminate, 0);
    return 0;
}
uint32_t StandInConnection::GetBasePortNumberOfSsh() {
    Report(Op::GetBasePortNumberOfSsh, 0);
    return 0;
}
// Always succeeds with version 300, just as RefVenderCodeVersion always returns 310.
MdError StandInConnection::RefProxyVersion(uint32_t& version) {
    Report(Op::RefProxyVersion, 0);
    version = 300;
    return MdError_None;
}
uint32_t StandInConnection::RefVenderCodeVersion() {
    Report(Op::RefVenderCodeVersion, 0);
    return 310;
}
// Always reports that there is no device info and leaves data and length untouched, so callers
// must not read them after this call.
MdError StandInConnection::RefDeviceInfo(uint8_t** data, int32_t* length) {
    Report(Op::RefDeviceInfo, 0);
    return MdError_NoDeviceInfo;
}
MdError StandInConnection::GetProperty(uint32_t bufferSize, uint8_t* buffer) {
    Report(Op::GetProperty, bufferSize);
    return Fill(buffer, bufferSize);
}
// The first parameter, when present, is what gets reported; the other parameters are ignored.
MdError StandInConnection::GetAllProperties(uint32_t* params, uint32_t paramCount,
                                            uint32_t bufferSize, uint8_t* buffer) {
    Report(Op::GetAllProperties, params != nullptr && paramCount > 0 ? params[0] : 0);
    return Fill(buffer, bufferSize);
}
// value is ignored. The call fails only for an MdDataType whose width is 0, with
// MdError_UnknownDataType, and SendCommond behaves the same way.
MdError StandInConnection::SetProperty(uint32_t* params, uint32_t paramCount, MdDataType type,
                                       uint64_t value) {
    Report(Op::SetProperty, params != nullptr && paramCount > 0 ? params[0] : 0);
    return MdDataTypeWidth(type) == 0 ? MdError_UnknownDataType : MdError_None;
}
MdError StandInConnection::SetPropertySTR(uint32_t* params, uint32_t paramCount, uint32_t byteCount,
                                          uint8_t* bytes) {
    Report(Op::SetPropertySTR, params != nullptr && paramCount > 0 ? params[0] : 0);
    return MdError_None;
}
MdError StandInConnection::SendCommond(uint32_t* params, uint32_t paramCount, MdDataType type,
                                       uint64_t value) {
    Report(Op::SendCommond, params != nullptr && paramCount > 0 ? params[0] : 0);
    return MdDataTypeWidth(type) == 0 ? MdError_UnknownDataType : MdError_None;
}
MdError StandInConnection::GetFtpDisplayNameList(uint32_t bufferSize, uint8_t* buffer,
                                                 uint64_t* length) {
    Report(Op::GetFtpDisplayNameList, bufferSize);
    return FillWithLength(buffer, bufferSize, length);
}
MdError StandInConnection::GetImageInfo(ImageInfo** info) {
    Report(Op::GetImageInfo, MdHandle_CapturedImage);
    return FillInfo(info, "DSC00001.JPG");
}
MdError StandInConnection::GetImage(ImageDataBlock* block) {
    Report(Op::GetImage, MdHandle_CapturedImage);
    return FillBlock(block);
}
// The info is filled only if the block fill succeeded, so a null Data leaves *info unchanged.
MdError StandInConnection::GetImageAndInfo(ImageDataBlock* block, ImageInfo** info) {
    Report(Op::GetImageAndInfo, MdHandle_ImageAndInfo);
    const MdError result = FillBlock(block);
    return result != MdError_None ? result : FillInfo(info, "DSC00001.JPG");
}
// Data is freed with std::free, so it must come from the malloc family. It is then set to null, so
// releasing the same block twice frees nullptr, which does nothing.
void StandInConnection::ReleaseImageMemoryBlock(ImageDataBlock* block) {
    Report(Op::ReleaseImageMemoryBlock, 0);
    if (block != nullptr) {
        std::free(block->Data);
        block->Data = nullptr;
    }
}
MdError StandInConnection::SetPartialBlockSize(uint32_t size) {
    Report(Op::SetPartialBlockSize, size);
    return MdError_None;
}
MdError StandInConnection::GetPartialImage(ImageDataBlock* block) {
    // block->Offset is only reported; the fill ignores it and always writes block->Size bytes from
    // the start of Data.
    Report(Op::GetPartialImage, block != nullptr ? block->Offset : 0);
    return FillBlock(block);
}
uint32_t StandInConnection::GetLiveViewImageSize() {
    Report(Op::GetLiveViewImageSize, MdHandle_LiveView);
    return 4096;
}
MdError StandInConnection::GetLiveViewImage(ImageDataBlock* block) {
    Report(Op::GetLiveViewImage, MdHandle_LiveView);
    return FillBlock(block);
}
// The new handler is stored before Report runs, so the SetEventHandler event itself already goes
// to it; passing null for either argument stops events.
void StandInConnection::SetEventHandler(void* user, DeviceEventHandler handler) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        user_ = user;
        handler_ = handler;
    }
    Report(Op::SetEventHandler, 0);
}
// Only four fields are written, and nothing happens when settings is null; mode is only reported.
void StandInConnection::GetCoreSettings(MdCoreSettings* settings, uint32_t mode) {
    Report(Op::GetCoreSettings, mode);
    if (settings != nullptr) {
        settings->Field00 = 1000;
        settings->Field20 = 1;
        settings->Field38 = 16000;
        settings->Field40 = 100;
    }
}
void StandInConnection::SetCancelReceiveRetry() {
    Report(Op::SetCancelReceiveRetry, 0);
}
MdError StandInConnection::SetRemoteSDKInfo(uint8_t* record) {
    // Only the first byte of the record is read, and only to be reported.
    Report(Op::SetRemoteSDKInfo, record != nullptr ? record[0] : 0);
    return MdError_None;
}
MdError StandInConnection::SetContentsTransferMode(uint32_t mode) {
    Report(Op::SetContentsTransferMode, mode);
    return MdError_None;
}
MdError StandInConnection::GetStorageIDs(uint32_t bufferSize, uint8_t* buffer) {
    Report(Op::GetStorageIDs, bufferSize);
    return Fill(buffer, bufferSize);
}
MdError StandInConnection::GetObjectHandles(uint32_t storageId, uint32_t objectFormat,
                                            uint32_t parentHandle, uint32_t bufferSize,
                                            uint8_t* buffer, int32_t* length) {
    Report(Op::GetObjectHandles, storageId);
    return FillWithLength(buffer, bufferSize, length);
}
MdError StandInConnection::GetObjectPropValue(uint32_t objectHandle, uint32_t propertyCode,
                                              uint32_t bufferSize, uint8_t* buffer,
                                              int32_t* length) {
    Report(Op::GetObjectPropValue, objectHandle);
    return FillWithLength(buffer, bufferSize, length);
}
MdError StandInConnection::GetObjectPropList(uint32_t* params, uint32_t paramCount,
                                             uint32_t bufferSize, uint8_t* buffer,
                                             int32_t* length) {
    Report(Op::GetObjectPropList, params != nullptr && paramCount > 0 ? params[0] : 0);
    return FillWithLength(buffer, bufferSize, length);
}
MdError StandInConnection::GetContentsBody(uint32_t objectHandle, uint64_t offset, uint32_t length,
                                           uint8_t* buffer, uint32_t* receivedLength) {
    Report(Op::GetContentsBody, objectHandle);
    return FillWithLength(buffer, length, receivedLength);
}
MdError StandInConnection::GetThumbnailOrScreennail(uint32_t objectHandle, uint16_t propertyCode,
                                                    ImageDataBlock* block) {
    Report(Op::GetThumbnailOrScreennail, objectHandle);
    return FillBlock(block);
}
MdError StandInConnection::GetSetupFileInfo(ImageInfo** info) {
    Report(Op::GetSetupFileInfo, MdHandle_SetupFile);
    return FillInfo(info, "SETUP.DAT");
}
MdError StandInConnection::GetSetupFile(ImageDataBlock* block) {
    Report(Op::GetSetupFile, MdHandle_SetupFile);
    return FillBlock(block);
}
MdError StandInConnection::UploadSetupFile(uint8_t* bytes, uint32_t byteCount) {
    Report(Op::UploadSetupFile, byteCount);
    return MdError_None;
}
MdError StandInConnection::GetFTPTransferSettingFileInfo(ImageInfo** info) {
    Report(Op::GetFTPTransferSettingFileInfo, MdHandle_FtpTransferSettingFile);
    return FillInfo(info, "FTP.DAT");
}
MdError StandInConnection::DownloadFTPTransferSettingFile(ImageDataBlock* block) {
    Report(Op::DownloadFTPTransferSettingFile, MdHandle_FtpTransferSettingFile);
    return FillBlock(block);
}
MdError StandInConnection::UploadFTPTransferSettingFile(uint8_t* bytes, uint32_t byteCount) {
    Report(Op::UploadFTPTransferSettingFile, byteCount);
    return MdError_None;
}
MdError StandInConnection::SetFTPSettingFilePassword(uint8_t* bytes, uint32_t byteCount) {
    Report(Op::SetFTPSettingFilePassword, byteCount);
    return MdError_None;
}
MdError StandInConnection::GetDisplayStringList(uint32_t listKind, uint32_t bufferSize,
                                                uint8_t* buffer, uint64_t* length) {
    Report(Op::GetDisplayStringList, listKind);
    return FillWithLength(buffer, bufferSize, length);
}
MdError StandInConnection::GetLensInfo(uint32_t informationKind, uint32_t bufferSize,
                                       uint8_t* buffer, uint64_t* length) {
    Report(Op::GetLensInfo, informationKind);
    return FillWithLength(buffer, bufferSize, length);
}
MdError StandInConnection::UploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) {
    Report(Op::UploadData, param);
    return MdError_None;
}
MdError StandInConnection::ControlUploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) {
    Report(Op::ControlUploadData, param);
    return MdError_None;
}
MdError StandInConnection::GetFTPSettingList(uint32_t bufferSize, uint8_t* buffer,
                                             uint64_t* length) {
    Report(Op::GetFTPSettingList, bufferSize);
    return FillWithLength(buffer, bufferSize, length);
}
MdError StandInConnection::SetFTPSettingList(uint8_t* bytes, uint32_t byteCount) {
    Report(Op::SetFTPSettingList, byteCount);
    return MdError_None;
}
// The fill size is fixed at 16 rather than taken from the caller, so buffer must hold at least 16
// bytes, and *length becomes 16.
MdError StandInConnection::GetOperationResultsSupported(uint8_t* buffer, uint32_t* length) {
    Report(Op::GetOperationResultsSupported, 0);
    return FillWithLength(buffer, 16, length);
}
MdError StandInConnection::GetFTPJobList(uint32_t bufferSize, uint8_t* buffer, uint64_t* length) {
    Report(Op::GetFTPJobList, bufferSize);
    return FillWithLength(buffer, bufferSize, length);
}
MdError StandInConnection::AddFTPJobList(uint8_t* bytes, uint32_t byteCount) {
    Report(Op::AddFTPJobList, byteCount);
    return MdError_None;
}
MdError StandInConnection::DeleteSuspendResumeFTPJobList(MdFTPJobListControlType controlType,
                                                         MdFTPJobListDeleteType deleteType,
                                                         uint8_t* bytes, uint32_t byteCount) {
    // controlType is reported as the event argument; deleteType and the bytes are ignored.
    Report(Op::DeleteSuspendResumeFTPJobList, controlType);
    return MdError_None;
}
MdError StandInConnection::ControlMonitoring(uint32_t param, uint8_t* bytes, uint32_t byteCount,
                                             uint32_t& responseParam1, uint32_t& responseParam2) {
    Report(Op::ControlMonitoring, param);
    // The response parameters are derived from param: 5 gives 6 and 7, and values near UINT32_MAX
    // wrap around.
    responseParam1 = param + 1;
    responseParam2 = param + 2;
    return MdError_None;
}
MdError StandInConnection::GetPresetInfoList(uint32_t bufferSize, uint8_t* buffer,
                                             uint64_t* length) {
    Report(Op::GetPresetInfoList, bufferSize);
    return FillWithLength(buffer, bufferSize, length);
}
bool StandInConnection::predLoss() {
    Report(Op::predLoss, 0);
    // The lock is taken only after Report, because Report locks mutex_ itself and one thread
    // cannot lock a std::mutex twice.
    std::lock_guard<std::mutex> lock(mutex_);
    return killed_;
}
void StandInConnection::trReset() {
    Report(Op::trReset, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    // From here predLoss returns false until trKill runs.
    killed_ = false;
}
void StandInConnection::trKill() {
    Report(Op::trKill, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    // From here predLoss returns true until trReset runs.
    killed_ = true;
}

}  // namespace stand_in
