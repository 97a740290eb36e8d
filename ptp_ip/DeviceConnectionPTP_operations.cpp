// The interface operations of the IP connection: each calls one client operation, maps its
// result to an MdError and copies the client's data into the host's buffers. Every buffer the
// client hands back is owned here and freed before the operation returns, on every path.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "adaptor_common/MdResponseMapping.h"
#include "ptp_ip/DeviceConnectionPTP.h"

namespace qalo_mandek {

namespace {

// Releases buffers the client allocated with malloc; free on a null pointer does nothing, so a
// ClientData that was never filled is released without a check.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// A data buffer the client allocated with malloc.
using ClientData = std::unique_ptr<uint8_t, FreeDeleter>;
// A name the client allocated with array new.
using ClientName = std::unique_ptr<uint16_t[]>;

// Floor for the proxy version reported to the host: a client value below 300 is raised to 300 by
// RefProxyVersion.
constexpr uint32_t kMinimumProxyVersion = 300;
// Capacity in bytes that GetOperationResultsSupported assumes for the host's buffer; a larger
// reply fails rather than being copied.
constexpr uint64_t kOperationResultsLimit = 16384;
// Byte count of the host's SDK record passed to the client; the caller's record must be at least
// this long.
constexpr uint32_t kRemoteSdkInfoSize = 38;
// Longest file name written into ImageInfo, in units; FileName must hold this many bytes plus a
// terminating zero, 256 in all.
constexpr uint32_t kFileNameLimit = 255;
// Kind values passed to the client's getobjectinfo to choose which object's information is read.
constexpr uint8_t kImageInfoKind = 1;
constexpr uint8_t kLiveViewInfoKind = 2;
constexpr uint8_t kSetupFileInfoKind = 3;
constexpr uint8_t kFtpSettingFileInfoKind = 4;

// Turns a client result into the host's error through the mapping table; when the table yields no
// value for this operation and result, the read is reported as MdError_ReadFailed.
MdError mapped(MdOperation operation, int clientResult) {
    return MdIpResult(operation, clientResult).value_or(MdError_ReadFailed);
}

// A caller's parameter array must be readable for its count.
bool paramsUsable(const uint32_t* params, uint32_t count) {
    // An empty array may be null, since nothing is read from it; a non-zero count needs a real
    // pointer.
    return count == 0 || params != nullptr;
}

// Same rule for byte buffers: a zero count accepts null.
bool bytesUsable(const uint8_t* bytes, uint32_t count) {
    return count == 0 || bytes != nullptr;
}

// Copies a received buffer into the caller's when it fits; false when it does not.
bool copyIfFits(const ClientData& data, uint64_t length, uint8_t* buffer, uint64_t capacity) {
    // Nothing is copied when the data exceed the capacity; for example 10 received bytes and an
    // 8-byte buffer give false and leave the buffer untouched.
    if (length > capacity)
        return false;
    // A zero length skips memcpy, so a null client buffer or null destination is never touched for
    // empty data.
    if (length != 0)
        std::memcpy(buffer, data.get(), size_t(length));
    return true;
}

// Each UTF-16 unit keeps only its low byte, so 0x0041 becomes 'A' and 0x00E9 becomes 0xE9, while
// units above 0xFF lose their high byte.
void writeName(ImageInfo& info, const uint16_t* name, uint32_t units) {
    // Truncates to 255 so the count fits the uint8_t FileNameLength; a 300-unit name keeps its
    // first 255 units.
    const uint32_t count = units > kFileNameLimit ? kFileNameLimit : units;
    info.FileNameLength = uint8_t(count);
    // Clears the whole buffer first so the name is always followed by a zero, even when it is
    // shorter than the previous one.
    std::memset(info.FileName, 0, kFileNameLimit + 1);
    for (uint32_t i = 0; i < count && name != nullptr; ++i)
        info.FileName[i] = char(name[i] & 0xFF);
}

// The value's first `width` bytes, little-endian.
void valueBytes(uint64_t value, uint8_t (&out)[8]) {
    // All eight bytes are filled, least significant first: 0x1234 gives 34 12 00 00 00 00 00 00;
    // callers pass the client only the width the data type calls for.
    for (int i = 0; i < 8; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

}  // namespace

uint32_t DeviceConnectionPTP::GetBasePortNumberOfSsh() {
    return uint32_t(client_.connectptpip_get_baseport());
}

MdError DeviceConnectionPTP::RefProxyVersion(uint32_t& version) {
    // The client's value is kept unless it is below the floor; 250 becomes 300, 310 stays 310, and
    // the call always reports success.
    client_.refproxyversion(version);
    if (version < kMinimumProxyVersion)
        version = kMinimumProxyVersion;
    return MdError_None;
}

uint32_t DeviceConnectionPTP::RefVenderCodeVersion() {
    return client_.refvendercodeversion();
}

MdError DeviceConnectionPTP::RefDeviceInfo(uint8_t** data, int32_t* length) {
    if (data == nullptr || length == nullptr)
        return MdError_NullArgument;
    // 0, or the client's -2 as 0xFFFFFFFE when no dataset is kept.
    return MdError(uint32_t(client_.refdeviceinfo(data, length)));
}

MdError DeviceConnectionPTP::GetProperty(uint32_t bufferSize, uint8_t* buffer) {
    return MdError_None;
}

MdError DeviceConnectionPTP::GetAllProperties(uint32_t* params, uint32_t paramCount,
                                              uint32_t bufferSize, uint8_t* buffer) {
    // The whole output buffer is required, even though a zero-length reply would copy nothing.
    if (!paramsUsable(params, paramCount) || buffer == nullptr)
        return MdError_NullArgument;
    uint8_t* raw = nullptr;
    uint64_t length = 0;
    const int result = client_.getproperties(params, int(paramCount), &raw, length);
    // Taken into ownership before any return so the client's buffer is freed on the failure path
    // as well.
    ClientData data(raw);
    if (result != 0)
        return mapped(MdOperation::GetAllProperties, result);
    // Data that do not fit are a failure like in every other list read, not a silent success.
    return copyIfFits(data, length, buffer, bufferSize) ? MdError_None : MdError_ReadFailed;
}

MdError DeviceConnectionPTP::SetProperty(uint32_t* params, uint32_t paramCount, MdDataType type,
                                         uint64_t value) {
    if (!paramsUsable(params, paramCount))
        return MdError_NullArgument;
    uint8_t bytes[8];
    valueBytes(value, bytes);
    // Only the type's width of the little-endian bytes is sent; with a width of 2 and value 0x1234
    // the client gets 34 12.
    const int result =
        client_.setproperty(params, int(paramCount), bytes, MdDataTypeWidth(uint32_t(type)));
    return mapped(MdOperation::SetProperty, result);
}

MdError DeviceConnectionPTP::SetPropertySTR(uint32_t* params, uint32_t paramCount,
                                            uint32_t byteCount, uint8_t* bytes) {
    if (!paramsUsable(params, paramCount) || !bytesUsable(bytes, byteCount))
        return MdError_NullArgument;
    // The string form sends the caller's bytes unchanged with their own count, not a width derived
    // from a type.
    const int result = client_.setproperty(params, int(paramCount), bytes, byteCount);
    return mapped(MdOperation::SetPropertySTR, result);
}

MdError DeviceConnectionPTP::SendCommond(uint32_t* params, uint32_t paramCount, MdDataType type,
                                         uint64_t value) {
    if (!paramsUsable(params, paramCount))
        return MdError_NullArgument;
    uint8_t bytes[8];
    valueBytes(value, bytes);
    // Same encoding as SetProperty: the value's low bytes, as many as the data type's width.
    const int result =
        client_.sendcontrolcommand(params, int(paramCount), bytes, MdDataTypeWidth(uint32_t(type)));
    return mapped(MdOperation::SendCommond, result);
}

MdError DeviceConnectionPTP::GetFtpDisplayNameList(uint32_t bufferSize, uint8_t* buffer,
                                                   uint64_t* length) {
    if (buffer == nullptr || length == nullptr)
        return MdError_NullArgument;
    uint8_t* raw = nullptr;
    uint64_t received = 0;
    const int result = client_.getFtpDisplayNameList(&raw, received);
    ClientData data(raw);
    if (result != 0)
        return mapped(MdOperation::GetFtpDisplayNameList, result);
    // The reported length is written only after the copy succeeds, so on failure the host's length
    // is left as it was.
    if (!copyIfFits(data, received, buffer, bufferSize))
        return MdError_ReadFailed;
    *length = received;
    return MdError_None;
}

// The name buffer is freed on every path; ImageInfo is written only when the client succeeds, and
// the 64-bit size is cut to its low 32 bits in CompressedSize.
int DeviceConnectionPTP::fillObjectInfo(uint16_t kind, ImageInfo& info) {
    uint16_t* rawName = nullptr;
    uint32_t nameUnits = 0;
    uint64_t size = 0;
    uint16_t format = 0;
    const int result = client_.getobjectinfo(kind, &rawName, nameUnits, size, format);
    ClientName name(rawName);
    if (result == 0) {
        writeName(info, name.get(), nameUnits);
        info.ObjectFormat = format;
        info.CompressedSize = uint32_t(size);
    }
    return result;
}

MdError DeviceConnectionPTP::objectInfoOperation(MdOperation operation, uint16_t kind,
                                                 ImageInfo** info, const char* failureLine) {
    // Both pointer levels are checked because the info is written through *info.
    if (info == nullptr || *info == nullptr)
        return MdError_NullArgument;
    const int result = fillObjectInfo(kind, **info);
    if (result == 0)
        return MdError_None;
    log(MdLog_Error, failureLine);
    return mapped(operation, result);
}

// The failure line is logged before the result is mapped, so every failing info read leaves a log
// entry.
MdError DeviceConnectionPTP::GetImageInfo(ImageInfo** info) {
    return objectInfoOperation(MdOperation::GetImageInfo, kImageInfoKind, info,
                               "Failed to get image info on device connection.");
}

MdError DeviceConnectionPTP::GetSetupFileInfo(ImageInfo** info) {
    return objectInfoOperation(MdOperation::GetSetupFileInfo, kSetupFileInfoKind, info,
                               "Failed to get setup file info on device connection.");
}

MdError DeviceConnectionPTP::GetFTPTransferSettingFileInfo(ImageInfo** info) {
    return objectInfoOperation(MdOperation::GetFTPTransferSettingFileInfo, kFtpSettingFileInfoKind,
                               info, "Failed to get setup file info on device connection.");
}

// Reads the live-view object's information only for its size; a failure and an empty object both
// give 0, and the name the client returns is freed unused.
uint32_t DeviceConnectionPTP::GetLiveViewImageSize() {
    uint16_t* rawName = nullptr;
    uint32_t nameUnits = 0;
    uint64_t size = 0;
    uint16_t format = 0;
    const int result = client_.getobjectinfo(kLiveViewInfoKind, &rawName, nameUnits, size, format);
    ClientName name(rawName);
    return result == 0 ? uint32_t(size) : 0;
}

MdError DeviceConnectionPTP::GetImage(ImageDataBlock* block) {
    // The host's Data buffer must already exist, since the image is copied into it rather than
    // handed over.
    if (block == nullptr || block->Data == nullptr) {
        log(MdLog_Error, "Set the invalid args when get image on device connection.");
        return MdError_NullArgument;
    }
    uint8_t* raw = nullptr;
    uint64_t length = 0;
    const int result = client_.getcapturedimage(&raw, length);
    ClientData data(raw);
    // The copy happens only when the received length equals the caller's Size exactly; a block
    // sized 5000 with a 4999-byte reply is a failure with Size set to 0.
    if (result == 0 && data && length == block->Size) {
        std::memcpy(block->Data, data.get(), size_t(length));
        return MdError_None;
    }
    block->Size = 0;
    log(MdLog_Error, "Failed to get image on device connection.");
    return MdError_ObjectReadFailed;
}

MdError DeviceConnectionPTP::GetImageAndInfo(ImageDataBlock* block, ImageInfo** info) {
    if (block == nullptr || info == nullptr || *info == nullptr)
        return MdError_NullArgument;
    uint16_t* rawName = nullptr;
    uint32_t nameUnits = 0;
    uint16_t format = 0;
    uint64_t imageLength = 0;
    // The client receives block->Data and may write into it or replace it, so the pointer in the
    // block reflects the client's buffer after the call.
    const int result =
        client_.getcapturedimageandinfo(&rawName, nameUnits, format, block->Data, imageLength);
    ClientName name(rawName);
    if (result != 0) {
        // The buffer may have been resized already; dropping the pointer would lose it.
        std::free(block->Data);
        block->Data = nullptr;
        block->Size = 0;
        return MdError_ObjectReadFailed;
    }
    // On success the name, format and 32-bit truncated length go into the info, and the block's
    // Size matches the image length.
    writeName(**info, name.get(), nameUnits);
    (*info)->ObjectFormat = format;
    (*info)->CompressedSize = uint32_t(imageLength);
    block->Size = uint32_t(imageLength);
    return MdError_None;
}

// Data is nulled after free so a second release of the same block does nothing; Size is left as it
// is.
void DeviceConnectionPTP::ReleaseImageMemoryBlock(ImageDataBlock* block) {
    if (block == nullptr)
        return;
    std::free(block->Data);
    block->Data = nullptr;
}

// Any value is stored as given, including 0.
MdError DeviceConnectionPTP::SetPartialBlockSize(uint32_t size) {
    partialBlockSize_ = size;
    return MdError_None;
}

MdError DeviceConnectionPTP::GetPartialImage(ImageDataBlock* block) {
    if (block == nullptr) {
        log(MdLog_Error, "Set the invalid args when get image on device connection.");
        return MdError_NullArgument;
    }
    if (block->Data == nullptr) {
        // The client writes straight into Data; it is not asked to write into nothing.
        block->Size = 0;
        log(MdLog_Error, "Failed to get image and data is null on device connection.");
        return MdError_ObjectReadFailed;
    }
    // The client writes straight into Data using the block's Size and Offset; the block's fields
    // are passed through unchanged on success.
    const int result = client_.getpartialcapturedimage(block->Data, block->Size, block->Offset);
    if (result == 0)
        return MdError_None;
    // Size is reset on failure so the host does not read stale data as a partial block.
    block->Size = 0;
    log(MdLog_Error, "Failed to get image on device connection.");
    return MdError_ObjectReadFailed;
}

template <typename Read>
MdError DeviceConnectionPTP::blockRead(MdOperation operation, ImageDataBlock* block, Read read) {
    if (block == nullptr)
        return MdError_NullArgument;
    uint8_t* raw = nullptr;
    uint64_t length = 0;
    const int result = read(&raw, length);
    ClientData data(raw);
    if (result != 0) {
        block->Size = 0;
        block->PTPRecvLength = 0;
        return mapped(operation, result);
    }
    // Checked before the null-Data check, so data larger than the block fail with WriteFailed and
    // leave Size unchanged, and a zero-length reply succeeds even with null Data.
    if (length > block->Size)
        return MdError_WriteFailed;
    if (length != 0 && block->Data == nullptr)
        return MdError_NullArgument;
    // The length was already checked against Size above, so this copy always fits and its result
    // is not needed.
    copyIfFits(data, length, block->Data, block->Size);
    block->Size = uint32_t(length);
    block->PTPRecvLength = uint32_t(length);
    return MdError_None;
}

MdError DeviceConnectionPTP::GetLiveViewImage(ImageDataBlock* block) {
    return blockRead(MdOperation::GetLiveViewImage, block,
                     [this](uint8_t** d, uint64_t& n) { return client_.getliveviewimage(d, n); });
}

MdError DeviceConnectionPTP::GetSetupFile(ImageDataBlock* block) {
    return blockRead(MdOperation::GetSetupFile, block,
                     [this](uint8_t** d, uint64_t& n) { return client_.getsetupfile(d, n); });
}

MdError DeviceConnectionPTP::DownloadFTPTransferSettingFile(ImageDataBlock* block) {
    return blockRead(
        MdOperation::DownloadFTPTransferSettingFile, block,
        [this](uint8_t** d, uint64_t& n) { return client_.downloadFTPTransferSettingFile(d, n); });
}

void DeviceConnectionPTP::SetEventHandler(void* user, DeviceEventHandler handler) {
    client_.seteventcallback(user, handler);
}

void DeviceConnectionPTP::GetCoreSettings(MdCoreSettings* settings, uint32_t mode) {
    if (settings == nullptr)
        return;
    // Fixed values are written for each call; a null settings pointer leaves nothing to fill.
    settings->Field00 = 1000;
    settings->Field20 = 1;
    settings->Field38 = 16000;
    settings->Field40 = 100;
}

void DeviceConnectionPTP::SetCancelReceiveRetry() {
    client_.setcancelreceiveretry();
}

MdError DeviceConnectionPTP::SetRemoteSDKInfo(uint8_t* record) {
    if (record == nullptr)
        return MdError_NullArgument;
    // The client gets exactly kRemoteSdkInfoSize bytes from the record.
    return mapped(MdOperation::SetRemoteSDKInfo, client_.setSdkOsInfo(record, kRemoteSdkInfoSize));
}

MdError DeviceConnectionPTP::SetContentsTransferMode(uint32_t mode) {
    // The second argument is the inverse flag of mode: 0 gives 1, any non-zero mode gives 0.
    return mapped(MdOperation::SetContentsTransferMode,
                  client_.setContentsTransferMode(mode, mode == 0 ? 1 : 0));
}

MdError DeviceConnectionPTP::GetStorageIDs(uint32_t bufferSize, uint8_t* buffer) {
    if (buffer == nullptr)
        return MdError_NullArgument;
    uint8_t* raw = nullptr;
    int length = 0;
    const int result = client_.getStorageIDs(&raw, &length);
    ClientData data(raw);
    if (result != 0)
        return mapped(MdOperation::GetStorageIDs, result);
    // A zero or negative length is a failure as well as one larger than the buffer, so an empty
    // storage list never reports success.
    if (length <= 0 || !copyIfFits(data, uint64_t(length), buffer, bufferSize))
        return MdError_ReadFailed;
    return MdError_None;
}

namespace {
// The int-length reads: data when they fit, the length out as the client reports it.
MdError intLengthRead(MdOperation operation, int result, ClientData& data, int received,
                      uint32_t bufferSize, uint8_t* buffer, int32_t* length) {
    // The client's failure is mapped before the length is looked at, so *length is untouched on
    // that path.
    if (result != 0)
        return mapped(operation, result);
    // The length goes out before the copy check, so a reply too large for the buffer still tells
    // the host how many bytes it needs; a zero length leaves *length unchanged.
    if (length != nullptr && received != 0)
        *length = received;
    // A negative length from the client is a failure, checked before the cast to uint64_t would
    // make it huge.
    if (received < 0 || !copyIfFits(data, uint64_t(received), buffer, bufferSize))
        return MdError_ReadFailed;
    return MdError_None;
}
}  // namespace

MdError DeviceConnectionPTP::GetObjectHandles(uint32_t storageId, uint32_t objectFormat,
                                              uint32_t parentHandle, uint32_t bufferSize,
                                              uint8_t* buffer, int32_t* length) {
    if (buffer == nullptr)
        return MdError_NullArgument;
    uint8_t* raw = nullptr;
    int received = 0;
    const int result =
        client_.getObjectHandles(storageId, objectFormat, parentHandle, &raw, &received);
    ClientData data(raw);
    return intLengthRead(MdOperation::GetObjectHandles, result, data, received, bufferSize, buffer,
                         length);
}

MdError DeviceConnectionPTP::GetObjectPropValue(uint32_t objectHandle, uint32_t propertyCode,
                                                uint32_t bufferSize, uint8_t* buffer,
                                                int32_t* length) {
    if (buffer == nullptr)
        return MdError_NullArgument;
    uint8_t* raw = nullptr;
    int received = 0;
    const int result = client_.getObjectPropValue(objectHandle, propertyCode, &raw, &received);
    ClientData data(raw);
    return intLengthRead(MdOperation::GetObjectPropValue, result, data, received, bufferSize,
                         buffer, length);
}

MdError DeviceConnectionPTP::GetObjectPropList(uint32_t* params, uint32_t paramCount,
                                               uint32_t bufferSize, uint8_t* buffer,
                                               int32_t* length) {
    if (buffer == nullptr || !paramsUsable(params, paramCount))
        return MdError_NullArgument;
    uint8_t* raw = nullptr;
    int received = 0;
    const int result = client_.getObjectPropList(params, int(paramCount), &raw, &received);
    ClientData data(raw);
    return intLengthRead(MdOperation::GetObjectPropList, result, data, received, bufferSize, buffer,
                         length);
}

MdError DeviceConnectionPTP::GetContentsBody(uint32_t objectHandle, uint64_t offset,
                                             uint32_t length, uint8_t* buffer,
                                             uint32_t* receivedLength) {
    if (buffer == nullptr)
        return MdError_NullArgument;
    uint8_t* raw = nullptr;
    uint32_t received = 0;
    // The 64-bit offset is split into low and high 32-bit halves; 0x100000010 is sent as 0x10 and
    // 1.
    const int result = client_.getContentsBody(objectHandle, uint32_t(offset),
                                               uint32_t(offset >> 32), length, &raw, &received);
    ClientData data(raw);
    if (result != 0)
        return mapped(MdOperation::GetContentsBody, result);
    // The requested length is also the capacity of the caller's buffer; an empty reply is a
    // failure, not success with zero bytes.
    if (received == 0 || !copyIfFits(data, received, buffer, length))
        return MdError_ReadFailed;
    // receivedLength is optional and written only after a successful copy.
    if (receivedLength != nullptr)
        *receivedLength = received;
    return MdError_None;
}

MdError DeviceConnectionPTP::GetThumbnailOrScreennail(uint32_t objectHandle, uint16_t propertyCode,
                                                      ImageDataBlock* block) {
    if (block == nullptr || block->Data == nullptr)
        return MdError_NullArgument;
    uint8_t* raw = nullptr;
    // block->Size bounds the request and the client writes the received length straight into
    // PTPRecvLength; Size itself is not changed.
    const int result = client_.getThumbnailOrScreennail(objectHandle, propertyCode, block->Size,
                                                        &raw, &block->PTPRecvLength);
    ClientData data(raw);
    if (result != 0)
        return mapped(MdOperation::GetThumbnailOrScreennail, result);
    // An empty reply fails, as does one larger than the block.
    if (block->PTPRecvLength == 0 ||
        !copyIfFits(data, block->PTPRecvLength, block->Data, block->Size))
        return MdError_ReadFailed;
    return MdError_None;
}

MdError DeviceConnectionPTP::UploadSetupFile(uint8_t* bytes, uint32_t byteCount) {
    if (!bytesUsable(bytes, byteCount))
        return MdError_NullArgument;
    // Byte buffers are passed to the client as given; only UploadData and ControlUploadData copy
    // them first.
    return mapped(MdOperation::UploadSetupFile, client_.sendsetupFile(bytes, byteCount));
}

MdError DeviceConnectionPTP::UploadFTPTransferSettingFile(uint8_t* bytes, uint32_t byteCount) {
    if (!bytesUsable(bytes, byteCount))
        return MdError_NullArgument;
    return mapped(MdOperation::UploadFTPTransferSettingFile,
                  client_.uploadFTPTransferSettingFile(bytes, byteCount));
}

MdError DeviceConnectionPTP::SetFTPSettingFilePassword(uint8_t* bytes, uint32_t byteCount) {
    if (!bytesUsable(bytes, byteCount))
        return MdError_NullArgument;
    return mapped(MdOperation::SetFTPSettingFilePassword,
                  client_.setFTPSettingFilePassword(bytes, byteCount));
}

template <typename Read>
MdError DeviceConnectionPTP::listRead(MdOperation operation, uint32_t bufferSize, uint8_t* buffer,
                                      uint64_t* length, Read read) {
    if (buffer == nullptr)
        return MdError_NullArgument;
    uint8_t* raw = nullptr;
    uint64_t received = 0;
    // Unlike the other reads, the lambda here receives the length by pointer.
    const int result = read(&raw, &received);
    ClientData data(raw);
    // The client writes the length only in its own cases; `received` stays 0 in the others.
    if (length != nullptr && received != 0)
        *length = received;
    // The client's failure is reported after the length has gone out, so a failing list read may
    // still update *length.
    if (result != 0)
        return mapped(operation, result);
    // A reply larger than bufferSize fails with nothing copied.
    return copyIfFits(data, received, buffer, bufferSize) ? MdError_None : MdError_ReadFailed;
}

MdError DeviceConnectionPTP::GetDisplayStringList(uint32_t listKind, uint32_t bufferSize,
                                                  uint8_t* buffer, uint64_t* length) {
    return listRead(MdOperation::GetDisplayStringList, bufferSize, buffer, length,
                    [&](uint8_t** d, uint64_t* n) {
                        return client_.getDisplayStringList(uint8_t(listKind), d, n);
                    });
}

MdError DeviceConnectionPTP::GetLensInfo(uint32_t informationKind, uint32_t bufferSize,
                                         uint8_t* buffer, uint64_t* length) {
    return listRead(MdOperation::GetLensInfo, bufferSize, buffer, length,
                    [&](uint8_t** d, uint64_t* n) {
                        return client_.getLensInfo(uint8_t(informationKind), d, n);
                    });
}

MdError DeviceConnectionPTP::GetFTPSettingList(uint32_t bufferSize, uint8_t* buffer,
                                               uint64_t* length) {
    return listRead(MdOperation::GetFTPSettingList, bufferSize, buffer, length,
                    [this](uint8_t** d, uint64_t* n) { return client_.getFTPSettingList(d, n); });
}

MdError DeviceConnectionPTP::GetFTPJobList(uint32_t bufferSize, uint8_t* buffer, uint64_t* length) {
    return listRead(MdOperation::GetFTPJobList, bufferSize, buffer, length,
                    [this](uint8_t** d, uint64_t* n) { return client_.getFTPJobList(d, n); });
}

MdError DeviceConnectionPTP::GetPresetInfoList(uint32_t bufferSize, uint8_t* buffer,
                                               uint64_t* length) {
    return listRead(
        MdOperation::GetPresetInfoList, bufferSize, buffer, length,
        [this](uint8_t** d, uint64_t* n) { return client_.getZoomAndFocusPreset(d, n); });
}

namespace {
// The caller's bytes, copied into a buffer of the adaptor's own for the transfer.
ClientData ownCopy(const uint8_t* bytes, uint32_t byteCount) {
    // Zero bytes still allocate one, so a null result means only an allocation failure and an
    // empty upload stays distinguishable from it.
    ClientData copy(static_cast<uint8_t*>(std::malloc(byteCount ? byteCount : 1)));
    if (copy && byteCount != 0)
        std::memcpy(copy.get(), bytes, byteCount);
    return copy;
}
}  // namespace

MdError DeviceConnectionPTP::UploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) {
    if (!bytesUsable(bytes, byteCount))
        return MdError_NullArgument;
    // The client is handed the adaptor's own copy, and that copy is freed when the operation
    // returns.
    ClientData copy = ownCopy(bytes, byteCount);
    // A failed allocation is reported as a write failure before the client is called.
    if (!copy)
        return MdError_WriteFailed;
    return mapped(MdOperation::UploadData, client_.uploadData(param, copy.get(), byteCount));
}

MdError DeviceConnectionPTP::ControlUploadData(uint32_t param, uint8_t* bytes, uint32_t byteCount) {
    if (!bytesUsable(bytes, byteCount))
        return MdError_NullArgument;
    ClientData copy = ownCopy(bytes, byteCount);
    if (!copy)
        return MdError_WriteFailed;
    return mapped(MdOperation::ControlUploadData,
                  client_.controlUploadData(param, copy.get(), byteCount));
}

MdError DeviceConnectionPTP::SetFTPSettingList(uint8_t* bytes, uint32_t byteCount) {
    if (!bytesUsable(bytes, byteCount))
        return MdError_NullArgument;
    return mapped(MdOperation::SetFTPSettingList, client_.setFTPSettingList(bytes, byteCount));
}

MdError DeviceConnectionPTP::GetOperationResultsSupported(uint8_t* buffer, uint32_t* length) {
    if (length == nullptr)
        return MdError_NullArgument;
    uint8_t* raw = nullptr;
    uint64_t received = 0;
    const int result = client_.getOperationResultsSupported(&raw, received);
    ClientData data(raw);
    // Busy is reported as its own error before the general failure case, and *length is left
    // unchanged on that path.
    if (result == PtpIpResult_DeviceBusy)
        return MdError_DeviceBusy;
    // Any other failure sets *length to 0 and reports a read failure, not the mapped client
    // result.
    if (result != 0) {
        *length = 0;
        return MdError_ReadFailed;
    }
    // The reply must fit the assumed 16384-byte host buffer; a larger one fails with *length
    // untouched.
    if (received > kOperationResultsLimit)
        return MdError_WriteFailed;
    // With a null buffer the call succeeds after the size check without copying or writing
    // *length.
    if (buffer == nullptr)
        return MdError_None;
    // Cannot fail here because the length was checked against the same limit just above.
    copyIfFits(data, received, buffer, kOperationResultsLimit);
    *length = uint32_t(received);
    return MdError_None;
}

MdError DeviceConnectionPTP::AddFTPJobList(uint8_t* bytes, uint32_t byteCount) {
    if (!bytesUsable(bytes, byteCount))
        return MdError_NullArgument;
    return mapped(MdOperation::AddFTPJobList, client_.addFTPJobList(bytes, byteCount));
}

MdError DeviceConnectionPTP::DeleteSuspendResumeFTPJobList(MdFTPJobListControlType controlType,
                                                           MdFTPJobListDeleteType deleteType,
                                                           uint8_t* bytes, uint32_t byteCount) {
    if (!bytesUsable(bytes, byteCount))
        return MdError_NullArgument;
    // The two enum values are passed to the client as plain integers.
    return mapped(MdOperation::DeleteSuspendResumeFTPJobList,
                  client_.deleteSuspendResumeFTPJobList(uint32_t(controlType), uint32_t(deleteType),
                                                        bytes, byteCount));
}

MdError DeviceConnectionPTP::ControlMonitoring(uint32_t param, uint8_t* bytes, uint32_t byteCount,
                                               uint32_t& responseParam1, uint32_t& responseParam2) {
    if (!bytesUsable(bytes, byteCount))
        return MdError_NullArgument;
    // The client writes the response parameters straight into the caller's references, whatever
    // its result.
    return mapped(
        MdOperation::ControlMonitoring,
        client_.controlMonitoring(param, bytes, byteCount, responseParam1, responseParam2));
}

}  // namespace qalo_mandek
